// The installed desktop entry and icons: the entry validates, says the version the program
// prints, and every icon size drawn in res/icons is in its place in the hicolor theme.
#include "tests/packaging/staged_install.h"
#include "tests/probe/process_run.h"

#include "platform/afx/ui/resources.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pkgtest::read_file;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own while stage()
// still comes from the base.
class InstalledDesktopFiles : public pkgtest::InstalledTree {};

// Reads only the [Desktop Entry] group: any other group header switches in_entry off, so a Name in
// a later action group can't overwrite the main one. A line is split at its first '=', so
// "Exec=run --mode=x" gives the key "Exec" and the value "run --mode=x". Lines without '=' are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> desktop_entry_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool in_entry = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            in_entry = line == "[Desktop Entry]";
        else if (in_entry && line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return keys;
}

TEST_F(InstalledDesktopFiles, DesktopEntryValidatesWithoutHintsAndCarriesTheVersionRecord) {
    const std::string entry = stage().at("/usr/share/applications/stripewright.desktop");
    const testproc::ProcessResult check =
        testproc::Run({"desktop-file-validate", entry}, testproc::Inherit({"PATH"}));
    // A validator that can't be started stops the test here, before its exit code and output are
    // read as a verdict.
    ASSERT_TRUE(check.started) << check.err;
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // The validator can exit with 0 and still print warnings or hints, so the output is searched
    // as well as the exit code.
    EXPECT_EQ(check.out.find("error:"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("warning:"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("hint:"), std::string::npos) << check.out;

    const afx::VersionInfo* version = afx::find_version_info();
    ASSERT_NE(version, nullptr);
    // The version `stripewright --version` prints.
    std::ostringstream product_version;
    // Three of the version's numbers are joined, so 1, 2, 3 gives "1.2.3"; the desktop entry has
    // to carry exactly that form.
    product_version << version->productVersion[0] << '.' << version->productVersion[1] << '.'
                    << version->productVersion[2];

    // Not const, because the checks use operator[]: an absent key reads as an empty string and
    // fails its comparison with both values shown.
    std::map<std::string, std::string> keys = desktop_entry_keys(read_file(entry));
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Stripewright");
    // What a menu shows as the entry's tooltip.
    EXPECT_EQ(keys["Comment"], "Set up T830+ magnetic-stripe card readers");
    EXPECT_EQ(keys["X-Stripewright-Version"], product_version.str());
    EXPECT_EQ(keys["Exec"], "stripewright");
    EXPECT_EQ(keys["Icon"], "stripewright");
    EXPECT_EQ(keys["Terminal"], "false");
    // The entry's own name is the one the program gives the desktop for its windows.
    EXPECT_EQ(fs::path(entry).stem().string(), version->desktopName);
    // One main category (Settings), with the additional one that belongs to it.
    EXPECT_EQ(keys["Categories"], "Settings;HardwareSettings;");
}

// Width and height from a PNG's header chunk.
bool png_size(const std::string& data, unsigned& width, unsigned& height) {
    // The 24 bytes are the 8-byte signature, the chunk length, the chunk type, the width and the
    // height, 4 bytes each. Testing the size first keeps be32(20), which reads up to data[23],
    // inside the string. On false, width and height are left as they were.
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        data.compare(12, 4, "IHDR") != 0)
        return false;
    // PNG stores numbers with the high byte first, so 00 00 01 00 reads as 256. Each byte goes
    // through unsigned char, since a plain char may be signed and 0x80 would then spread ones over
    // the higher bits.
    auto be32 = [&data](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(data[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(data[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(data[at + 3]));
    };
    width = be32(16);
    height = be32(20);
    return true;
}

TEST_F(InstalledDesktopFiles, EveryIconSizeIsInTheHicolorThemeAtItsOwnSize) {
    const std::string prefix = "stripewright-", suffix = ".png";
    std::set<std::string> expected_dirs;
    for (const fs::directory_entry& source : fs::directory_iterator(SW_SOURCE_DIR "/res/icons")) {
        const std::string name = source.path().filename().string();
        // The size test comes first so that the subtraction in the suffix test can't wrap. Its <=
        // also turns away "stripewright-.png", which leaves at least one character for stoul
        // below.
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // "stripewright-48.png" leaves "48", which becomes the theme folder "48x48".
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // A name such as "stripewright-48-dark.png" is skipped here; stoul by itself would stop
        // after the 48 and accept it.
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const unsigned size = static_cast<unsigned>(std::stoul(digits));
        SCOPED_TRACE(name);
        const std::string dir = digits + "x" + digits;
        expected_dirs.insert(dir);
        const std::string installed =
            stage().at("/usr/share/icons/hicolor/" + dir + "/apps/stripewright.png");
        const std::string data = read_file(installed);
        // Equal bytes show that the right drawing was installed; the header check after it shows
        // that the drawing has the size its name claims.
        EXPECT_EQ(data, read_file(source.path().string())) << installed;
        unsigned width = 0, height = 0;
        ASSERT_TRUE(png_size(data, width, height)) << installed;
        EXPECT_EQ(width, size);
        EXPECT_EQ(height, size);
    }
    // Without a single matching source icon the loop above would have checked nothing.
    EXPECT_GE(expected_dirs.size(), 1u);
    std::set<std::string> installed_dirs;
    for (const fs::directory_entry& dir :
         fs::directory_iterator(stage().at("/usr/share/icons/hicolor")))
        installed_dirs.insert(dir.path().filename().string());
    // The loop proves that each drawn size is installed; comparing the sets also catches an
    // installed size that has no drawing.
    EXPECT_EQ(installed_dirs, expected_dirs);
}

} // namespace
