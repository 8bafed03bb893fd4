// The reader settings file: what it reads, the one-line message (with key and position) for
// each kind of fault, what it writes, and the file on disk.
#include "settings/ReaderSettings.h"

#include "tests/support/full_disk.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The start every good file has; a case's own lines begin on line 4.
const std::string HEAD = "{\n"
                         "  \"format\": \"stripewright-reader-settings\",\n"
                         "  \"version\": 1,\n";

// Sets every key to a value, none null. IssueExampleSettings() holds the same content as codes, so
// the two have to change together or the first case of the reading test fails.
const std::string ISSUE_EXAMPLE = R"({
  "format": "stripewright-reader-settings",
  "version": 1,
  "output_interface": "uart",
  "read_mode": "auto",
  "data_error_output": false,
  "tracks": [
    {"start_sentinel": "%", "end_sentinel": "?", "suffix_cr": true, "suffix_lf": true, "enabled": true},
    {"start_sentinel": ";", "end_sentinel": "?", "suffix_cr": true, "suffix_lf": true, "enabled": true},
    {"start_sentinel": "+", "end_sentinel": "?", "suffix_cr": true, "suffix_lf": true, "enabled": true}
  ],
  "baud_rate": 9600
}
)";

// Fills TrackSettings by position: start sentinel, end sentinel, CR, LF, enabled. The last three
// are all flags, so swapping two of them still compiles and only shows up as a failed comparison.
// A sentinel is given as its character code, with 0 for none, so a track made here has no field
// left unset.
TrackSettings Track(int start, int end, bool cr, bool lf, bool enabled) {
    return {start, end, cr, lf, enabled};
}

// The parsed form of ISSUE_EXAMPLE, built by hand so that the parser is compared with something it
// did not produce. The other tests also use it as settings with nothing unset, which makes a lost
// or changed field visible.
ReaderSettings IssueExampleSettings() {
    ReaderSettings s;
    s.OutputInterface = 1;
    s.ReadMode = 1;
    // Code 1 stands for false here and 255 for true, so this line matches "data_error_output":
    // false in the text.
    s.DataErrorOutput = 1;
    s.Tracks = {Track('%', '?', true, true, true), Track(';', '?', true, true, true),
                Track('+', '?', true, true, true)};
    s.BaudRate = 9600;
    return s;
}

// Returns the message of a parse that has to fail. The check is an EXPECT because the ASSERT
// macros need a function returning void. The name "lane1.json" is only what the messages start
// with; the input is the text passed in.
std::string ParseError(const std::string& text) {
    ReaderSettings settings;
    std::string error;
    EXPECT_FALSE(ParseReaderSettings(text, "lane1.json", settings, error)) << text;
    return error;
}

} // namespace

TEST(SettingsFile, TheIssueExampleAndPartialFilesReadAsTheirValues) {
    // Expected result of the third case. Read mode and the first track are null there, and the
    // second and third tracks name only some fields, so whatever is not assigned here has to stay
    // unset after parsing.
    ReaderSettings someTracks;
    someTracks.OutputInterface = 2;
    someTracks.DataErrorOutput = 255;
    someTracks.BaudRate = 115200;
    someTracks.Tracks[1].Enabled = false;
    // An empty string in the file means no sentinel and is stored as 0, which is a set value and
    // differs from a null or absent key.
    someTracks.Tracks[1].EndSentinel = 0;
    // The file spells this one as the JSON escape for U+00E9; the stored value is the character's
    // code, not its UTF-8 bytes.
    someTracks.Tracks[2].StartSentinel = 0xE9;
    someTracks.Tracks[2].SuffixLf = true;

    ReaderSettings commandRead;
    // Code 0 is a real choice here: "command" for the read mode and, on the next line, "usb_hid"
    // for the interface. Testing these fields for zero instead of for being set would lose both.
    commandRead.ReadMode = 0;
    commandRead.OutputInterface = 0;
    // A space is U+0020, the lowest character a sentinel may be.
    commandRead.Tracks[0].StartSentinel = ' ';

    const struct {
        std::string Text;
        ReaderSettings Expected;
    } cases[] = {
        {ISSUE_EXAMPLE, IssueExampleSettings()},
        {HEAD + "  \"tracks\": null\n}", ReaderSettings{}},
        {R"({"format": "stripewright-reader-settings", "version": 1, "read_mode": null,
             "output_interface": "usb_keyboard", "data_error_output": true, "baud_rate": 115200,
             "tracks": [null, {"enabled": false, "end_sentinel": ""},
                        {"start_sentinel": "\u00e9", "suffix_lf": true, "suffix_cr": null}]})",
         someTracks},
        // Keys in any order, a byte order mark, CR LF line ends.
        {"\xEF\xBB\xBF{\r\n\"read_mode\": \"command\", \"tracks\": [{\"start_sentinel\": \" \"}, "
         "{}, null],\r\n\"version\": 1, \"output_interface\": \"usb_hid\",\r\n"
         "\"format\": \"stripewright-reader-settings\"}",
         commandRead},
    };
    // Each case starts from fresh settings, so no value carries over, and the whole structure is
    // compared, so a field set without being named in the text fails as well.
    for (const auto& c : cases) {
        ReaderSettings settings;
        std::string error;
        EXPECT_TRUE(ParseReaderSettings(c.Text, "lane1.json", settings, error)) << error;
        EXPECT_EQ(settings, c.Expected) << c.Text;
    }
}

TEST(SettingsFile, EachFaultIsOneLineNamingTheKeyAndWhereItStands) {
    // Each text is a complete input, and its message is compared character for character, so
    // rewording a message or adding a key or an allowed value in the parser means changing the
    // lines here too. The text over the size limit is the one whose message has no position.
    const struct {
        std::string Text;
        std::string Error;
    } cases[] = {
        {HEAD + "  \"read_mode\": \"fast\"\n}",
         R"(lane1.json:4:16: read_mode: "fast" is not one of "command", "auto")"},
        // Syntax, in our words: the parser notices a missing comma just inside the next member.
        {"{\n  \"format\": \"stripewright-reader-settings\",\n  \"version\": 1\n"
         "  \"read_mode\": \"auto\"\n}",
         "lane1.json:4:4: not valid JSON: ',' or '}' expected after a value"},
        {HEAD + "  \"read_mode\": \"auto\",\n}",
         "lane1.json:5:2: not valid JSON: a key in double quotes expected (a ',' just before "
         "'}'?)"},
        {HEAD + "  \"read_mode\": auto\n}",
         "lane1.json:4:16: not valid JSON: not a JSON value (text goes in double quotes)"},
        {"\n  [1, 2]\n",
         "lane1.json:2:3: the file holds an array, where a reader settings file is one JSON "
         "object"},
        {"{\n  \"version\": 1,\n  \"read_mode\": \"auto\"\n}",
         R"(lane1.json:1:1: format: missing (a reader settings file has "format": "stripewright-reader-settings"))"},
        {"{\n  \"format\": \"reader\",\n  \"version\": 1\n}",
         R"(lane1.json:2:13: format: "reader" is not "stripewright-reader-settings")"},
        {"{\"format\": \"stripewright-reader-settings\",\n \"read_mode\": \"auto\"}",
         "lane1.json:1:1: version: missing (this program reads version 1)"},
        // A newer version is named before keys this program does not know.
        {"{\n  \"format\": \"stripewright-reader-settings\",\n  \"version\": 2,\n"
         "  \"unknown_future_key\": true\n}",
         "lane1.json:3:14: version: version 2 is newer than this program reads (1)"},
        {"{\n  \"format\": \"stripewright-reader-settings\",\n  \"version\": \"1\"\n}",
         R"(lane1.json:3:14: version: "1" is not a version of this format (1))"},
        {HEAD + "  \"colour\": \"red\"\n}",
         "lane1.json:4:3: colour: unknown key (the keys are format, version, output_interface, "
         "read_mode, data_error_output, tracks, baud_rate)"},
        {HEAD + "  \"output_interface\": 1\n}",
         R"(lane1.json:4:23: output_interface: 1 is not one of "usb_hid", "uart", "usb_keyboard")"},
        {HEAD + "  \"read_mode\": \"auto\",\n  \"data_error_output\": \"yes\"\n}",
         R"(lane1.json:5:24: data_error_output: "yes" is not true or false)"},
        {HEAD + "  \"baud_rate\": 1200\n}",
         "lane1.json:4:16: baud_rate: 1200 is not one of 9600, 19200, 28800, 38400, 57600, "
         "115200"},
        {HEAD + "  \"baud_rate\": 9600.5\n}",
         "lane1.json:4:16: baud_rate: 9600.5 is not one of 9600, 19200, 28800, 38400, 57600, "
         "115200"},
        {HEAD + "  \"baud_rate\": \"9600\"\n}",
         R"(lane1.json:4:16: baud_rate: "9600" is not one of 9600, 19200, 28800, 38400, 57600, 115200)"},
        {HEAD + "  \"tracks\": {\"start_sentinel\": \"%\"}\n}",
         R"(lane1.json:4:13: tracks: {"start_sentinel":"%"} is not an array of 3 tracks)"},
        {HEAD + "  \"tracks\": [null, null]\n}",
         "lane1.json:4:13: tracks: has 2 entries, not 3 (track 1 to track 3, null for one left "
         "as it is)"},
        {HEAD + "  \"tracks\": [\n    null,\n    \"enabled\",\n    null\n  ]\n}",
         R"(lane1.json:6:5: track2: "enabled" is not an object or null)"},
        {HEAD + "  \"tracks\": [\n    null,\n    {\"enabled\": true,\n     \"colour\": \"red\"},\n"
                "    null\n  ]\n}",
         "lane1.json:7:6: track2.colour: unknown key (a track has start_sentinel, end_sentinel, "
         "suffix_cr, suffix_lf, enabled)"},
        // An escaped quote before the fault does not end the string early.
        {HEAD + "  \"tracks\": [{\"start_sentinel\": \"\\\"\", \"end_sentinel\": \"??\"}, null, "
                "null]\n}",
         R"(lane1.json:4:55: track1.end_sentinel: "??" is more than one character)"},
        // Columns count characters: "é" is one, though two bytes.
        {HEAD + "  \"tracks\": [null, null, {\"start_sentinel\": \"é\", \"end_sentinel\": "
                "\"€\"}]\n}",
         "lane1.json:4:66: track3.end_sentinel: \"€\" (U+20AC) is not a character from U+0020 "
         "to U+00FF other than U+007F"},
        {HEAD + "  \"tracks\": [\n    {\"start_sentinel\": \"\\u0007\"},\n    null,\n    null\n"
                "  ]\n}",
         R"(lane1.json:5:24: track1.start_sentinel: "\u0007" (U+0007) is not a character from U+0020 to U+00FF other than U+007F)"},
        // Only "" is none; characters a terminal does not show are written as U+XXXX.
        {HEAD + "  \"tracks\": [{\"start_sentinel\": \"\\u0000\"}, null, null]\n}",
         R"(lane1.json:4:33: track1.start_sentinel: "\u0000" (U+0000) is not a character from U+0020 to U+00FF other than U+007F)"},
        {HEAD + "  \"tracks\": [{\"start_sentinel\": \"\\u007f\"}, null, null]\n}",
         R"(lane1.json:4:33: track1.start_sentinel: "U+007F" (U+007F) is not a character from U+0020 to U+00FF other than U+007F)"},
        {HEAD + "  \"tracks\": [{\"end_sentinel\": \"\\ufeff\"}, null, null]\n}",
         R"(lane1.json:4:31: track1.end_sentinel: "U+FEFF" (U+FEFF) is not a character from U+0020 to U+00FF other than U+007F)"},
        {HEAD + "  \"tracks\": [{\"end_sentinel\": \"a\\uffff\"}, null, null]\n}",
         R"(lane1.json:4:31: track1.end_sentinel: "aU+FFFF" is more than one character)"},
        {HEAD + "  \"read_mode\": \"auto\\u200b\"\n}",
         R"(lane1.json:4:16: read_mode: "autoU+200B" is not one of "command", "auto")"},
        {HEAD + "  \"tracks\": [{\"end_sentinel\": 37}, null, null]\n}",
         R"(lane1.json:4:31: track1.end_sentinel: 37 is not a one-character string, or "" for none)"},
        {HEAD + "  \"tracks\": [\n    null,\n    null,\n    {\n      \"suffix_cr\": \"yes\"\n"
                "    }\n  ]\n}",
         R"(lane1.json:8:20: track3.suffix_cr: "yes" is not true or false)"},
        // Qt would keep the last of two equal keys; the file must not say two things.
        {HEAD + "  \"read_mode\": \"auto\",\n  \"read_mode\": \"command\"\n}",
         "lane1.json:5:3: read_mode: named twice (first at 4:3)"},
        // A key written with escapes is the key it spells.
        {HEAD + "  \"\\u0072ead_mode\": \"fast\"\n}",
         R"(lane1.json:4:21: read_mode: "fast" is not one of "command", "auto")"},
        {HEAD + "  \"read_mode\": \"auto\"" + std::string(70000, ' ') + "}",
         "lane1.json: larger than a reader settings file can be (65536 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseError(c.Text), c.Error);
}

// Parsing has to be all or nothing: a caller may pass in settings already in use and keep them
// when the call returns false.
TEST(SettingsFile, AFileThatFailsLeavesTheSettingsAsTheyWere) {
    ReaderSettings settings = IssueExampleSettings();
    std::string error;
    // The valid "read_mode" stands before the bad "baud_rate" on purpose. A parser that stored
    // values as it met them would already have changed the read mode from 1 to 0 when it reached
    // the fault.
    EXPECT_FALSE(ParseReaderSettings(HEAD + "  \"read_mode\": \"command\",\n  \"baud_rate\": 1\n}",
                                     "lane1.json", settings, error));
    EXPECT_EQ(settings, IssueExampleSettings());
}

// Writes settings to JSON, parses that text and compares the result with the start. It covers what
// the hand-written texts cannot: that the writer and the parser agree on codes, on escapes and on
// what unset looks like.
TEST(SettingsFile, WhatIsWrittenReadsBackTheSame) {
    ReaderSettings all = IssueExampleSettings();
    all.OutputInterface = 2;
    all.ReadMode = 0;
    all.DataErrorOutput = 255;
    all.BaudRate = 57600;
    // The two ends of what a sentinel can hold: 0, which has to come back as none rather than
    // unset, and 0xFF, the highest character allowed.
    all.Tracks[0] = Track(0, 0xFF, false, true, false);
    // A double quote and a backslash both need escaping inside a JSON string, so writing them raw
    // would give text that does not parse.
    all.Tracks[2] = Track('"', '\\', true, false, true);

    // Leaves gaps at three depths: a top-level key, a whole track, and one field of a track whose
    // other fields are set.
    ReaderSettings someNull = IssueExampleSettings();
    someNull.ReadMode.reset();
    someNull.Tracks[1] = TrackSettings{};
    someNull.Tracks[2].SuffixLf.reset();

    ReaderSettings noBaud = IssueExampleSettings();
    noBaud.BaudRate.reset();

    // The last entry has nothing set at all, so even empty settings have to make a file that the
    // parser accepts.
    for (const ReaderSettings& written : {all, someNull, noBaud, ReaderSettings{}}) {
        const std::string text = ReaderSettingsToJson(written);
        ReaderSettings read;
        std::string error;
        EXPECT_TRUE(ParseReaderSettings(text, "written.json", read, error)) << error;
        EXPECT_EQ(read, written) << text;
        // Compares two truth values: the baud rate key is absent from the text exactly when the
        // rate is unset. The other keys are written as null instead, as the checks after the loop
        // show for two of them.
        EXPECT_EQ(text.find("\"baud_rate\"") == std::string::npos, !written.BaudRate) << text;
    }
    // Every key is there; one not set is null.
    const std::string text = ReaderSettingsToJson(someNull);
    // The search text includes the single space after the colon, so this also fixes the spacing of
    // the written file.
    EXPECT_NE(text.find("\"read_mode\": null"), std::string::npos) << text;
    // Only the second track can give this match, since the first and third still have their start
    // sentinels.
    EXPECT_NE(text.find("\"start_sentinel\": null"), std::string::npos) << text;
}

TEST(SettingsFile, SaveAndLoadGoThroughTheDiskAndNameThePathOnFailure) {
    swtest::TempDir dir;
    const std::string path = dir.path("lane1.json");
    std::string error;
    ASSERT_TRUE(SaveReaderSettingsFile(path, IssueExampleSettings(), error)) << error;
    {
        // The inner block closes this stream before the file is loaded again below.
        std::ifstream in(path);
        // The file has to hold exactly the text of ReaderSettingsToJson, with nothing added before
        // or after it.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  ReaderSettingsToJson(IssueExampleSettings()));
    }
    ReaderSettings loaded;
    ASSERT_TRUE(LoadReaderSettingsFile(path, loaded, error)) << error;
    EXPECT_EQ(loaded, IssueExampleSettings());

    // The folder "gone" is not created, so the save has no place to put the file and has to report
    // that instead of making the folder.
    const std::string missingFolder = dir.path("gone/lane1.json");
    EXPECT_FALSE(SaveReaderSettingsFile(missingFolder, IssueExampleSettings(), error));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The system's own reason follows it and is left open.
    EXPECT_EQ(error.rfind(missingFolder + ": cannot be written: ", 0), 0u) << error;

    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is returned and used.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path(name)) << text;
        return dir.path(name);
    };
    const std::string body = HEAD + "  \"read_mode\": \"auto\"\n}";
    // Pads a valid body with trailing spaces, which JSON allows, to exactly the limit: body size
    // plus (65536 - body size) is 65536 bytes, the largest file that still loads.
    const std::string atLimit =
        write("limit.json", body + std::string(READER_SETTINGS_MAX_FILE_SIZE - body.size(), ' '));
    EXPECT_TRUE(LoadReaderSettingsFile(atLimit, loaded, error)) << error;
    EXPECT_EQ(loaded.ReadMode, 1);

    // One space more makes 65537 bytes, so this pair of files pins the limit to the byte.
    const std::string pastLimit =
        write("big.json", body + std::string(READER_SETTINGS_MAX_FILE_SIZE - body.size() + 1, ' '));
    const std::string bad = write("bad.json", HEAD + "  \"read_mode\": \"fast\"\n}");
    // The part after the path differs by kind: a size or content fault follows the path directly,
    // while a file that cannot be opened or is of the wrong type says "cannot be read" first.
    const struct {
        std::string Path;
        std::string Error;
    } failures[] = {
        {pastLimit, pastLimit + ": larger than a reader settings file can be (65536 bytes)"},
        {dir.path("none.json"),
         dir.path("none.json") + ": cannot be read: No such file or directory"},
        {dir.path(), dir.path() + ": cannot be read: it is a folder"},
        {bad, bad + R"(:4:16: read_mode: "fast" is not one of "command", "auto")"},
    };
    for (const auto& f : failures) {
        // Starts from filled settings, so a load that cleared or partly filled them before failing
        // would be noticed.
        ReaderSettings untouched = IssueExampleSettings();
        EXPECT_FALSE(LoadReaderSettingsFile(f.Path, untouched, error));
        EXPECT_EQ(error, f.Error);
        EXPECT_EQ(untouched, IssueExampleSettings());
    }
}

// A save that cannot be written whole keeps the file it would have replaced and says why.
TEST(SettingsFile, ASaveOnAFullDiskKeepsTheOldFileAndSaysWhy) {
    // Settings with nothing set give a text different from the one saved below, so a file that had
    // been replaced could not pass for the old one.
    const std::string old = ReaderSettingsToJson(ReaderSettings{});
    swtest::FullDisk disk("lane1.json", old);
    // Where the small disk cannot be set up, the test is skipped with the reason instead of
    // failing.
    if (!disk.Problem().empty())
        GTEST_SKIP() << disk.Problem();
    const std::string path = disk.Path("lane1.json");
    std::string error;
    EXPECT_FALSE(SaveReaderSettingsFile(path, IssueExampleSettings(), error));
    EXPECT_EQ(error, path + ": cannot be written: No space left on device");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    // Here there is no old file to keep, so the failed save has to leave no "new.json" behind; the
    // folder listing below checks that.
    EXPECT_FALSE(SaveReaderSettingsFile(disk.Path("new.json"), IssueExampleSettings(), error));
    std::vector<std::string> left;
    if (DIR* folder = opendir(disk.Path(".").c_str())) {
        // Leaves out "." and ".." but keeps longer names that start with a dot, so a hidden
        // temporary file would be listed too.
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
                left.push_back(entry->d_name);
        closedir(folder);
    }
    // readdir gives names in no set order, so they are sorted before the comparison.
    std::sort(left.begin(), left.end());
    // Neither "new.json" nor a temporary name may appear; "filler" is not a name this test saves
    // to.
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "lane1.json"})) << "no file half written";
}

// Past the process's file-size limit (ulimit -f) the save fails with the reason and leaves neither
// a temporary file nor a changed file, and the process goes on.
TEST(SettingsFile, ASavePastTheFileSizeLimitKeepsTheOldFileAndSaysWhy) {
    swtest::TempDir dir;
    const std::string path = dir.path("lane1.json");
    const std::string old = "{}";
    // Has to be written before the limit is lowered. The content need not be valid settings,
    // because it is only compared as bytes afterwards.
    std::ofstream(path) << old;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    rlimit small = saved;
    // Sixteen bytes are fewer than the "format" line of a settings file alone takes, so the save
    // is sure to hit the limit partway.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The result is kept and checked later because the limit holds for the whole process: a
    // failure message printed now could hit it too if the test output goes to a file. Writing past
    // the limit also raises SIGXFSZ, which ends a process by default, so the save has to deal with
    // that signal to return at all.
    const bool saved_it = SaveReaderSettingsFile(path, IssueExampleSettings(), error);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(saved_it);
    EXPECT_EQ(error, path + ": cannot be written: File too large");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    std::vector<std::string> left;
    if (DIR* folder = opendir(dir.path().c_str())) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
                left.push_back(entry->d_name);
        closedir(folder);
    }
    EXPECT_EQ(left, std::vector<std::string>{"lane1.json"}) << "no temporary file left";
}

// Something that is not a file is refused before anything is written; a link to a file is
// followed, so that the file it names is replaced (keeping its mode) and the link stays.
TEST(SettingsFile, ASaveReplacesOnlyRegularFiles) {
    std::string error;
    const std::string old = ReaderSettingsToJson(ReaderSettings{});
    swtest::TempDir dir;
    ASSERT_EQ(mkfifo(dir.path("pipe.json").c_str(), 0600), 0);
    // Opening /dev/full works and only writing to it fails, with "No space left on device".
    // Getting "not a regular file" instead shows that the type is checked before a write is tried.
    const struct {
        std::string Path;
        std::string Error;
    } refused[] = {
        {"/dev/full", "/dev/full: cannot be written: it is not a regular file"},
        {dir.path("pipe.json"),
         dir.path("pipe.json") + ": cannot be written: it is not a regular file"},
        {dir.path(), dir.path() + ": cannot be written: it is a folder"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(SaveReaderSettingsFile(r.Path, IssueExampleSettings(), error)) << r.Path;
        EXPECT_EQ(error, r.Error);
    }
    const std::string target = dir.path("target.json");
    std::ofstream(target) << old;
    // Set explicitly because the mode of a newly created file depends on the umask; 0640 is also
    // unlike the usual 0644, so a replacement made with default rights would show.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), dir.path("link.json").c_str()), 0);
    ASSERT_TRUE(SaveReaderSettingsFile(dir.path("link.json"), IssueExampleSettings(), error))
        << error;
    struct stat info {};
    // lstat looks at the link itself, while the stat below follows it to the target. Saving by
    // renaming a new file over the link's own path would fail the first check.
    ASSERT_EQ(lstat(dir.path("link.json").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permission bits to compare.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ReaderSettings loaded;
    // Loads by the target's own name, which shows that the new content went to the file behind the
    // link.
    ASSERT_TRUE(LoadReaderSettingsFile(target, loaded, error)) << error;
    EXPECT_EQ(loaded, IssueExampleSettings());
}

// Opening a pipe to read normally waits until some process opens it to write, and /dev/zero never
// ends, so the file type has to be settled without a blocking open or a read to the end.
TEST(SettingsFile, APipeOrADeviceIsRefusedAtOnceRatherThanReadFrom) {
    swtest::TempDir dir;
    const std::string pipe = dir.path("lane1.json");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The steady clock is not moved by changes to the system time, so the limit of five seconds
    // below measures real waiting.
    const auto start = std::chrono::steady_clock::now();
    ReaderSettings settings;
    std::string error;
    EXPECT_FALSE(LoadReaderSettingsFile(pipe, settings, error));
    EXPECT_EQ(error, pipe + ": cannot be read: it is not a regular file");
    EXPECT_FALSE(LoadReaderSettingsFile("/dev/zero", settings, error));
    EXPECT_EQ(error, "/dev/zero: cannot be read: it is not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
