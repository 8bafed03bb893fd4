// The install rules and the Debian package, checked on a real staged install: the programs,
// the udev rule, and a package that carries exactly that tree and applies the rule.
#include "tests/packaging/staged_install.h"
#include "tests/probe/process_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using pkgtest::read_file;

// Adds to the shared staged install the one path that depends on how the build was configured.
class Installed : public pkgtest::InstalledTree {
protected:
    // The configured folder may be absolute or relative to /usr. "lib/udev/rules.d" becomes
    // "/usr/lib/udev/rules.d", while "/etc/udev/rules.d" is taken as it stands; stage().at() then
    // maps the result into the staged tree.
    static std::string udev_rule_path() {
        const std::string dir = SW_UDEV_RULES_DIR;
        return stage().at((dir[0] == '/' ? dir : "/usr/" + dir) + "/70-stripewright-t830.rules");
    }
};

// The paths are those on an installed system, so callers pass them through stage().at() or put an
// unpacked tree before them. A program added here is also expected to have a man page, a matching
// --help and --version, and a stripped copy in the Debian package.
std::vector<std::string> installed_programs() {
    std::vector<std::string> programs = {"/usr/bin/stripewright-probe", "/usr/bin/stripewright-cli",
                                         "/usr/bin/t830-sim"};
    // The dialog program is expected only in builds that include the user interface.
    if (SW_WITH_UI)
        programs.push_back("/usr/bin/stripewright");
    return programs;
}

TEST_F(Installed, ProgramsAreExecutablesEveryoneMayRunAndTheyStart) {
    for (const std::string& program : installed_programs()) {
        SCOPED_TRACE(program);
        const std::string path = stage().at(program);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 keeps the setuid, setgid and sticky bits next to the nine permission
        // bits, so any of them makes the comparison with 0755 fail.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << "no setuid, no group or world write";
        // The literal is split because E is a hexadecimal digit and would otherwise be taken into
        // the \x7f escape.
        EXPECT_EQ(read_file(path).substr(0, 4), "\x7f"
                                                "ELF");
    }
    // The installed copies run on their own, outside the build tree.
    const std::vector<std::string> env =
        testproc::Inherit({"PATH", "ASAN_OPTIONS", "TSAN_OPTIONS"});
    const testproc::ProcessResult probe =
        testproc::Run({stage().at("/usr/bin/stripewright-probe"), "--help"}, env);
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("Usage: stripewright-probe"), std::string::npos) << probe.out;
    const testproc::ProcessResult cli =
        testproc::Run({stage().at("/usr/bin/stripewright-cli"), "--help"}, env);
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_NE(cli.out.find("Usage: stripewright-cli"), std::string::npos) << cli.out;
    const testproc::ProcessResult sim =
        testproc::Run({stage().at("/usr/bin/t830-sim"), "--help"}, env);
    EXPECT_EQ(sim.exitCode, 0) << sim.err;
}

// Every installed program tells the one version of the project, under its own name.
TEST_F(Installed, EachProgramsVersionIsItsNameAndTheProjectVersion) {
    std::vector<std::string> env = testproc::Inherit({"PATH", "ASAN_OPTIONS", "TSAN_OPTIONS"});
    env.push_back("QT_QPA_PLATFORM=offscreen"); // the dialog prints it without a display
    for (const std::string& program : installed_programs()) {
        const std::string name = fs::path(program).filename().string();
        SCOPED_TRACE(name);
        const testproc::ProcessResult version =
            testproc::Run({stage().at(program), "--version"}, env);
        EXPECT_EQ(version.exitCode, 0) << version.err;
        // The whole output is compared, so a program may print one line and nothing else: for
        // version 1.2.3, t830-sim must print "t830-sim 1.2.3" and a newline.
        EXPECT_EQ(version.out, name + " " SW_PROJECT_VERSION "\n");
        EXPECT_EQ(version.err, "");
    }
}

// One key, its operator and its value, as udev writes them: KEY{attr}=="value".
struct RuleItem {
    // The operator as written, one of the six that parse_rule tries.
    std::string op;
    // The text between the quotes, without the quotes.
    std::string value;
};

// The items of a rule line (KEY{attr} op "value", comma-separated), or why it does not parse.
std::map<std::string, RuleItem> parse_rule(const std::string& line, std::string& error) {
    // One position, at, moves through the line, and each turn of the loop takes a key, an operator
    // and a quoted value, then needs either the end of the line or a comma. TAG+="uaccess" is
    // stored under "TAG" with the operator "+=" and the value "uaccess". On success error isn't
    // touched, so the caller has to pass it in empty.
    std::map<std::string, RuleItem> items;
    std::size_t at = 0;
    auto skip_spaces = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
    };
    // Gives up the items read so far and returns an empty map, with the unread rest of the line in
    // the message. The position never passes the end of the line, so substr can't throw, even when
    // the line stops short.
    auto fail = [&](const char* what) {
        error = std::string(what) + " at: " + line.substr(at);
        return std::map<std::string, RuleItem>();
    };
    while (true) {
        skip_spaces();
        // The start is kept until any {attribute} has been passed, so that "ATTRS{idVendor}" and
        // "ATTRS{idProduct}" are two different keys.
        const std::size_t key_start = at;
        while (at < line.size() &&
               (std::isupper(static_cast<unsigned char>(line[at])) || line[at] == '_'))
            ++at;
        // This also rejects an empty line and a comma with nothing after it.
        if (at == key_start)
            return fail("no key");
        if (at < line.size() && line[at] == '{') {
            const std::size_t close = line.find('}', at);
            if (close == std::string::npos)
                return fail("unclosed attribute");
            at = close + 1;
        }
        const std::string key = line.substr(key_start, at - key_start);
        skip_spaces();
        std::string op;
        // The single "=" has to be tried last: it matches the start of "==" too, and the second
        // "=" would then stand where the opening quote is expected.
        for (const char* candidate : {"==", "!=", "+=", "-=", ":=", "="})
            if (line.compare(at, std::strlen(candidate), candidate) == 0) {
                op = candidate;
                break;
            }
        if (op.empty())
            return fail("no operator");
        at += op.size();
        skip_spaces();
        if (at >= line.size() || line[at] != '"')
            return fail("no quoted value");
        const std::size_t close = line.find('"', at + 1);
        if (close == std::string::npos)
            return fail("unclosed value");
        // emplace leaves an existing key alone and returns false, so a repeated key is reported
        // instead of one of its values being lost.
        if (!items.emplace(key, RuleItem{op, line.substr(at + 1, close - at - 1)}).second)
            return fail("key given twice");
        at = close + 1;
        skip_spaces();
        if (at == line.size())
            return items;
        if (line[at] != ',')
            return fail("no comma");
        ++at;
    }
}

// Only uaccess: a GROUP naming a group the system lacks (plugdev on Arch, Fedora) makes udev
// warn on every event, so the group rule is an example to copy, not installed as a rule.
TEST_F(Installed, UdevRuleGivesTheReadersHidrawNodesToTheSeatUserOnly) {
    const fs::path rule = udev_rule_path();
    ASSERT_TRUE(fs::is_regular_file(rule)) << rule;
    // uaccess is carried out by 73-seat-late.rules: the tag must be set before it runs.
    EXPECT_LT(rule.filename().string(), std::string("73-seat-late.rules"));
    // These bits together are 0644, and the comparison is exact.
    EXPECT_EQ(fs::status(rule).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);

    std::istringstream lines(read_file(rule));
    std::string line;
    // A multiset keeps duplicates, so two rule lines for the same product would show up in the
    // final comparison.
    std::multiset<std::string> products;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        SCOPED_TRACE(line);
        // Made anew for each line, since parse_rule writes to it only when it fails.
        std::string error;
        std::map<std::string, RuleItem> items = parse_rule(line, error);
        ASSERT_TRUE(error.empty()) << error;
        const std::map<std::string, std::pair<std::string, std::string>> wanted = {
            {"SUBSYSTEM", {"==", "hidraw"}},
            {"ATTRS{idVendor}", {"==", "4e7a"}},
            {"TAG", {"+=", "uaccess"}},
        };
        for (const auto& [key, expected] : wanted) {
            // The count is asserted before operator[] is used, because looking up an absent key
            // would insert it and upset the item count checked at the end of the loop.
            ASSERT_EQ(items.count(key), 1u) << key;
            EXPECT_EQ(items[key].op, expected.first) << key;
            EXPECT_EQ(items[key].value, expected.second) << key;
        }
        // The product differs from line to line, so it's collected here and compared after the
        // loop; it's also the one item allowed beyond those in wanted, four in all.
        ASSERT_EQ(items.count("ATTRS{idProduct}"), 1u);
        EXPECT_EQ(items["ATTRS{idProduct}"].op, "==");
        products.insert(items["ATTRS{idProduct}"].value);
        // Nothing but matching and access: no programs run, nothing else touched.
        EXPECT_EQ(items.size(), wanted.size() + 1);
    }
    // A missing, additional or doubled product line each makes this fail.
    EXPECT_EQ(products, (std::multiset<std::string>{"0131", "0511"}));

    // The example is searched as plain text and not parsed, so its order, commas and spaces have
    // to match the strings below.
    const std::string example = read_file(
        stage().at("/usr/share/doc/stripewright/examples/71-stripewright-t830-plugdev.rules"));
    EXPECT_NE(example.find(R"(ATTRS{idProduct}=="0131", GROUP="plugdev", MODE="0660")"),
              std::string::npos)
        << example;
    EXPECT_NE(example.find(R"(ATTRS{idProduct}=="0511", GROUP="plugdev", MODE="0660")"),
              std::string::npos)
        << example;
}

// The licence, a copyright file Debian's tools can read, the README, and a man page for each
// installed program (and none for a program that is not installed) that man renders without a
// warning.
TEST_F(Installed, DocumentationAndAManPageForEachProgram) {
    const std::string doc = stage().at("/usr/share/doc/stripewright/");
    const std::string license = read_file(doc + "LICENSE");
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    EXPECT_EQ(license.rfind("MIT License\n", 0), 0u) << license.substr(0, 80);
    EXPECT_NE(license.find("Copyright (c) 2026 the Stripewright authors"), std::string::npos);
    const std::string copyright = read_file(doc + "copyright");
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u)
        << copyright.substr(0, 120);
    // The leading newline ties the paragraph to the start of a line, and the exact text fixes the
    // order of its three fields.
    EXPECT_NE(
        copyright.find("\nFiles: *\nCopyright: 2026 the Stripewright authors\nLicense: Expat\n"),
        std::string::npos);
    // The licence text starts with a space because continuation lines of a field are indented in
    // this format.
    EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted"), std::string::npos);
    EXPECT_NE(read_file(doc + "README.md").find("# Stripewright"), std::string::npos);

    std::set<std::string> pages;
    for (const fs::directory_entry& e : fs::directory_iterator(stage().at("/usr/share/man/man1")))
        pages.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (const std::string& program : installed_programs())
        expected.insert(fs::path(program).filename().string() + ".1.gz");
    // Equal sets mean that no page is missing and that no page is left for a program this build
    // doesn't install.
    EXPECT_EQ(pages, expected);

    std::vector<std::string> env = testproc::Inherit({"PATH", "HOME"});
    // A fixed locale and width keep the headings in English and the lines at 80 columns, so the
    // searches below don't depend on the machine's settings.
    env.insert(env.end(), {"LC_ALL=C.UTF-8", "MANWIDTH=80"});
    for (const std::string& page : expected) {
        SCOPED_TRACE(page);
        const testproc::ProcessResult man = testproc::Run(
            {"man", "--warnings", "-l", stage().at("/usr/share/man/man1/" + page)}, env);
        ASSERT_TRUE(man.started) << "man (man-db) is needed: " << man.err;
        EXPECT_EQ(man.exitCode, 0) << man.err;
        // Formatting warnings go to the error stream and needn't change the exit code, so that
        // stream has to be empty.
        EXPECT_EQ(man.err, "") << "warnings";
        // The 5 is the length of ".1.gz": "t830-sim.1.gz" becomes "t830-sim".
        const std::string name = page.substr(0, page.size() - 5);
        // In the rendered page the name follows its heading on the next line, indented by seven
        // spaces.
        EXPECT_NE(man.out.find("NAME\n       " + name + " - "), std::string::npos) << man.out;
        EXPECT_NE(man.out.find("SYNOPSIS"), std::string::npos);
        EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
    }
}

// The Ansible collection where Ansible looks for collections by default, whole, its files readable
// by everyone and run by no one, at the project's version; ansible-doc reads both modules from it.
TEST_F(Installed, AnsibleCollectionIsWhereAnsibleLooksAndAnsibleDocReadsIt) {
    const std::string collections = stage().at("/usr/share/ansible/collections");
    const std::string root = collections + "/ansible_collections/stripewright/readers";
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) {
            // The 1 drops the slash after the root, leaving names such as "meta/runtime.yml" to
            // compare with the list below.
            files.insert(e.path().string().substr(root.size() + 1));
            EXPECT_TRUE(e.is_regular_file()) << e.path();
            EXPECT_EQ(e.status().permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read)
                << e.path();
        }
    // The list is exact, so a module added to the collection has to be added here, and a stray
    // file in the tree fails the test.
    EXPECT_EQ(files, (std::set<std::string>{"README.md", "galaxy.yml", "meta/runtime.yml",
                                            "plugins/modules/reader_info.py",
                                            "plugins/modules/reader_settings.py"}));
    const std::string galaxy = read_file(root + "/galaxy.yml");
    // A newline on both sides makes each entry match a whole line: "version: 1.2.3" isn't found in
    // "version: 1.2.30". It also means that none of the three may be the first line of the file.
    for (const std::string line :
         {"namespace: stripewright", "name: readers", "version: " SW_PROJECT_VERSION})
        EXPECT_NE(galaxy.find("\n" + line + "\n"), std::string::npos) << line << "\n" << galaxy;

    std::vector<std::string> env = testproc::Inherit({"PATH", "HOME"});
    // The search is limited to the staged tree; a copy of the collection installed on the machine
    // could otherwise answer in its place.
    env.insert(env.end(), {"ANSIBLE_COLLECTIONS_PATH=" + collections,
                           "ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false", "ANSIBLE_NOCOLOR=1"});
    for (const std::string module : {"reader_settings", "reader_info"}) {
        const testproc::ProcessResult doc =
            testproc::Run({"ansible-doc", "stripewright.readers." + module}, env);
        // ansible-doc is optional: without it the loop ends with a note, and the checks of the
        // files above still count.
        if (!doc.started) {
            std::cerr << "ansible-doc not run (ansible-core is not installed): " << doc.err << "\n";
            break;
        }
        EXPECT_EQ(doc.exitCode, 0) << doc.err;
        std::string title = "> STRIPEWRIGHT.READERS." + module;
        // The module name is the part still in lower case, so "reader_info" gives ">
        // STRIPEWRIGHT.READERS.READER_INFO".
        std::transform(title.begin(), title.end(), title.begin(), ::toupper);
        EXPECT_EQ(doc.out.rfind(title + " ", 0), 0u) << doc.out.substr(0, 200);
        // The path in the output shows which copy of the module was read.
        EXPECT_NE(doc.out.find(root + "/plugins/modules/" + module + ".py"), std::string::npos)
            << "read from the staged tree: " << doc.out.substr(0, 200);
    }
}

// Every "--option" word in a text; in a man page's source a hyphen is written "\-".
std::set<std::string> option_words(std::string text) {
    // The text is taken by value because it's edited here: dropping the backslashes turns
    // "\-\-help" into "--help", so manual source and help output can be read by the same loop.
    for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;)
        text.erase(at, 1);
    std::set<std::string> words;
    for (std::size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
        std::size_t end = at + 2;
        // A hyphen belongs to the word only when a lower-case letter follows it. "--dry-run" is
        // taken whole, "--port=N" ends before the "=", and a hyphen at the end of a word is left
        // out.
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                     std::isdigit(static_cast<unsigned char>(text[end])) ||
                                     (text[end] == '-' && end + 1 < text.size() &&
                                      std::islower(static_cast<unsigned char>(text[end + 1])))))
            ++end;
        // Two hyphens with no name after them, as in a dash or a ruled line, add nothing.
        if (end > at + 2)
            words.insert(text.substr(at, end - at));
        // The search goes on from the end of the word, at least two characters further, so the
        // loop always advances.
        at = end;
    }
    return words;
}

// Each man page lists the options its program's --help prints, and no other; it names the
// device map's variable in ENVIRONMENT as the help does, and the other programs' pages.
TEST_F(Installed, ManPagesAgreeWithEachProgramsHelp) {
    const std::vector<std::string> env = testproc::Inherit({"PATH", "ASAN_OPTIONS"});
    const std::vector<std::string> programs = installed_programs();
    for (const std::string& program : programs) {
        const std::string name = fs::path(program).filename().string();
        SCOPED_TRACE(name);
        const testproc::ProcessResult help = testproc::Run({stage().at(program), "--help"}, env);
        ASSERT_EQ(help.exitCode, 0) << help.err;
        // The page is only unpacked, not rendered, because the checks below look for the macros of
        // its source.
        const testproc::ProcessResult page = testproc::Run(
            {"gzip", "-dc", stage().at("/usr/share/man/man1/" + name + ".1.gz")}, env);
        ASSERT_EQ(page.exitCode, 0) << page.err;

        // Two empty sets would be equal, so the help has to show at least one option before the
        // comparison means anything.
        EXPECT_FALSE(option_words(help.out).empty()) << help.out;
        EXPECT_EQ(option_words(page.out), option_words(help.out)) << "man page, then --help";

        EXPECT_NE(help.out.find("STRIPEWRIGHT_DEVICE_MAP"), std::string::npos) << help.out;
        const std::size_t environment = page.out.find("\n.SH ENVIRONMENT\n");
        ASSERT_NE(environment, std::string::npos);
        // The section runs from its heading to the next one; starting one character later keeps
        // the search from finding the same heading again. If no heading follows, find returns
        // npos, the length becomes very large, and substr stops at the end of the page.
        const std::string variables =
            page.out.substr(environment, page.out.find("\n.SH ", environment + 1) - environment);
        EXPECT_NE(variables.find("\n.B STRIPEWRIGHT_DEVICE_MAP\n"), std::string::npos) << variables;
        EXPECT_NE(variables.find("\n.B XDG_RUNTIME_DIR\n"), std::string::npos) << variables;

        const std::size_t see_also = page.out.find("\n.SH SEE ALSO\n");
        ASSERT_NE(see_also, std::string::npos);
        for (const std::string& other : programs) {
            std::string other_name = fs::path(other).filename().string();
            if (other_name == name)
                continue;
            // Turns "stripewright-cli" into "stripewright\-cli", the way the page's source writes
            // it. The inserted backslash moves the hyphen one place on, so a step of 2 passes
            // both; a smaller step would find the same hyphen again.
            for (std::size_t at = 0; (at = other_name.find('-', at)) != std::string::npos; at += 2)
                other_name.insert(at, "\\");
            // The search starts at the SEE ALSO heading, so a reference earlier in the page
            // doesn't count.
            EXPECT_NE(page.out.find(".BR " + other_name + " (1)", see_also), std::string::npos)
                << other_name;
        }
    }
}

// cmake --build --target uninstall takes back what cmake --install put under a prefix,
// folders it created included, and leaves the folders that were there before.
TEST_F(Installed, UninstallRemovesTheFilesAndOnlyTheFoldersTheInstallCreated) {
    const swtest::TempDir dir("stripewright-uninstall");
    const std::string prefix = dir.path("prefix");
    // These two folders exist before the install and have to outlive the uninstall, even
    // share/man, which has nothing left in it by then.
    fs::create_directories(prefix + "/share/man");
    fs::create_directories(prefix + "/bin");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the install runs.
    std::ofstream(prefix + "/bin/someone-elses") << "kept\n";
    const std::vector<std::string> env = testproc::Inherit({"PATH", "HOME"});
    const testproc::ProcessResult install =
        testproc::Run({SW_CMAKE_COMMAND, "--install", SW_BINARY_DIR, "--prefix", prefix}, env);
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    // Without proof that files arrived, an install that copied nothing would let the uninstall
    // pass with no work done.
    ASSERT_TRUE(fs::exists(prefix + "/share/man/man1/t830-sim.1.gz"));
    ASSERT_TRUE(fs::exists(prefix + "/share/doc/stripewright/copyright"));

    // The command names no prefix, so the target has to find what to remove from what the install
    // just above left behind. The two runs must therefore stay in this order and use the same
    // build folder.
    const testproc::ProcessResult uninstall =
        testproc::Run({SW_CMAKE_COMMAND, "--build", SW_BINARY_DIR, "--target", "uninstall"}, env);
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    std::set<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(prefix))
        left.insert(e.path().string().substr(prefix.size()));
    // Nothing but what was made before the install may remain. Only the prefix is cut from the
    // names, so they keep their leading slash.
    EXPECT_EQ(left, (std::set<std::string>{"/bin", "/bin/someone-elses", "/share", "/share/man"}));
}

// Builds one package in a temporary folder and looks at it from four sides: its file list, its
// control fields, its unpacked programs and its maintainer scripts.
TEST_F(Installed, DebianPackageCarriesTheStagedTreeAndReloadsUdevOnInstall) {
    const swtest::TempDir out_dir("stripewright-deb");
    const std::string& out = out_dir.path();
    const std::vector<std::string> env = testproc::Inherit({"PATH", "HOME"});
    const testproc::ProcessResult cpack =
        testproc::Run({SW_CPACK_COMMAND, "--config",
                       std::string(SW_BINARY_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", out},
                      env, std::chrono::seconds(300));
    ASSERT_EQ(cpack.exitCode, 0) << cpack.out << cpack.err;
    std::string deb;
    // The package is found by its extension, so the test doesn't depend on the file name the
    // packaging tool gives it.
    for (const fs::directory_entry& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb")
            deb = entry.path().string();
    ASSERT_FALSE(deb.empty()) << cpack.out;

    // The package's files are the staged install's, no more and no fewer.
    const testproc::ProcessResult contents = testproc::Run({"dpkg-deb", "--contents", deb}, env);
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    std::vector<std::string> packaged;
    std::istringstream lines(contents.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with 'd' are folders, which are left out of the comparison with the
        // staged files.
        if (line.empty() || line[0] == 'd')
            continue;
        const std::size_t path = line.find(" ./");
        ASSERT_NE(path, std::string::npos) << line;
        // Skipping two characters drops the space and the dot but keeps the slash: "
        // ./usr/bin/t830-sim" becomes "/usr/bin/t830-sim", the form stage().files() uses.
        std::string name = line.substr(path + 2);
        // A symbolic link is listed as "name -> target", and only its name is compared.
        if (const std::size_t arrow = name.find(" -> "); arrow != std::string::npos)
            name.erase(arrow);
        packaged.push_back(name);
        // The mode takes ten characters and a space follows, so the owner and group start at
        // position 11.
        EXPECT_EQ(line.find("root/root"), 11u) << "owned by root: " << line;
    }
    // The comparison is by position, so the archive's own order has to be removed first. A vector
    // also keeps a file that was packed twice, which a set would hide.
    std::sort(packaged.begin(), packaged.end());
    EXPECT_EQ(packaged, stage().files());

    // Asked for several fields, dpkg-deb prints each with its name in front. Recommends isn't
    // among them on purpose: it may hold qt6-wayland, which would upset the search for "wayland"
    // below.
    const testproc::ProcessResult fields =
        testproc::Run({"dpkg-deb", "--field", deb, "Package", "Version", "Depends"}, env);
    EXPECT_NE(fields.out.find("Package: stripewright\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " SW_PROJECT_VERSION "\n"), std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("libc6"), std::string::npos) << "shared library dependencies";
    // The Wayland platform plugin is wanted, not needed: an X11 desktop runs the dialog without.
    EXPECT_EQ(fields.out.find("wayland"), std::string::npos) << fields.out;
    // A field asked for alone is printed as its bare value, so the whole output can be compared.
    const testproc::ProcessResult recommends =
        testproc::Run({"dpkg-deb", "--field", deb, "Recommends"}, env);
    EXPECT_EQ(recommends.out, SW_WITH_UI ? "udev, qt6-wayland\n" : "udev\n");
    const testproc::ProcessResult suggests =
        testproc::Run({"dpkg-deb", "--field", deb, "Suggests"}, env);
    EXPECT_EQ(suggests.out, "ansible-core\n") << "for the Ansible collection";

    // The programs are stripped: no symbol table, no debug information shipped.
    const std::string tree = out + "/tree";
    ASSERT_EQ(testproc::Run({"dpkg-deb", "-x", deb, tree}, env).exitCode, 0);
    for (const std::string& program : installed_programs()) {
        SCOPED_TRACE(program);
        // With -b the file's path is left out of the output, so the searches below see only the
        // description.
        const testproc::ProcessResult file = testproc::Run({"file", "-b", tree + program}, env);
        ASSERT_EQ(file.exitCode, 0) << file.err;
        EXPECT_NE(file.out.find("ELF"), std::string::npos) << file.out;
        // The comma and space matter: "stripped" alone would also be found in "not stripped".
        EXPECT_NE(file.out.find(", stripped"), std::string::npos) << file.out;
        EXPECT_EQ(file.out.find("debug_info"), std::string::npos) << file.out;
    }

    const std::string control = out + "/control";
    const testproc::ProcessResult extract =
        testproc::Run({"dpkg-deb", "--control", deb, control}, env);
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    for (const char* script : {"postinst", "postrm"}) {
        SCOPED_TRACE(script);
        const std::string path = control + "/" + script;
        ASSERT_TRUE(fs::exists(path));
        // The mask keeps the nine permission bits, which have to be 0755; dpkg runs these scripts
        // as programs, so they need their execute bits.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
        // With -n the shell only parses the script, so the test doesn't touch udev on the machine
        // it runs on.
        const testproc::ProcessResult syntax = testproc::Run({"sh", "-n", path}, env);
        EXPECT_EQ(syntax.exitCode, 0) << syntax.err;
        const std::string text = read_file(path);
        EXPECT_NE(text.find("udevadm control --reload-rules"), std::string::npos) << text;
        // Reloaded rules apply only to later events. The trigger sends a change event for the
        // hidraw nodes already there, so a reader that was plugged in before the install gets its
        // access too.
        EXPECT_NE(text.find("udevadm trigger --subsystem-match=hidraw --action=change"),
                  std::string::npos)
            << text;
    }
}

} // namespace
