// Settings apart from the file: command-line assignments, what a reader reports, merging and
// comparing, and the package format command the settings make.
#include "settings/ReaderSettings.h"

#include "protocol/Frames.h"
#include "protocol/ReaderFacts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What a reader set up like the example settings file reports. The data error output is not part
// of the record, so SettingsFromReader takes it as a separate argument.
ConfigurationRecord IssueExampleRecord() {
    ConfigurationRecord record;
    record.ReadMode = 1;
    record.OutputInterface = 1;
    const std::uint8_t starts[] = {'%', ';', '+'};
    for (int track = 0; track < 3; ++track) {
        record.Start[track] = starts[track];
        record.End[track] = '?';
        // The suffix is a set of bits, 1 for CR and 2 for LF, so 3 means both.
        record.Suffix[track] = 3;
        record.Enable[track] = 1;
    }
    return record;
}

// Applies the assignments in order to one settings object, so a later one for the same key
// replaces the earlier. It gives the tests below a short way to build settings with only a few
// fields set, and expects each assignment to be accepted.
ReaderSettings Assigned(const std::vector<std::string>& assignments) {
    ReaderSettings settings;
    std::string error;
    for (const std::string& assignment : assignments)
        EXPECT_TRUE(ApplySettingAssignment(assignment, settings, error)) << error;
    return settings;
}

} // namespace

TEST(SettingAssignment, EachKeyTakesItsValuesUnquoted) {
    // Each assignment starts from empty settings, so the description must hold that one setting
    // and nothing else; for null the list is empty. The key ends at the first equals sign, which
    // is why "track3.start_sentinel==" gives "=" as the value.
    const struct {
        std::string Assignment;
        std::vector<std::string> Described;
    } cases[] = {
        {"output_interface=usb_keyboard", {"output_interface = usb_keyboard"}},
        {"read_mode=auto", {"read_mode = auto"}},
        {"data_error_output=true", {"data_error_output = true"}},
        {"baud_rate=19200", {"baud_rate = 19200"}},
        {"track1.start_sentinel=%", {"track1.start_sentinel = \"%\""}},
        {"track1.end_sentinel=", {"track1.end_sentinel = \"\""}},
        {"track3.start_sentinel==", {"track3.start_sentinel = \"=\""}},
        {"track2.end_sentinel=\xC3\xA9", {"track2.end_sentinel = \"\xC3\xA9\""}},
        {"track2.suffix_cr=false", {"track2.suffix_cr = false"}},
        {"track3.suffix_lf=true", {"track3.suffix_lf = true"}},
        {"track2.enabled=false", {"track2.enabled = false"}},
        {"read_mode=null", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeSettings(Assigned({c.Assignment})), c.Described) << c.Assignment;

    // The codes behind the words, and null taking back a setting.
    const ReaderSettings codes = Assigned({"data_error_output=true", "track2.end_sentinel=\xC3\xA9",
                                           "track1.end_sentinel=", "read_mode=auto"});
    // The word true becomes 255, not 1; 1 is the code for false, as checked below.
    EXPECT_EQ(codes.DataErrorOutput, 255);
    // The two UTF-8 bytes are decoded to one character: C3 gives 3 and A9 gives 0x29, and 3 * 64 +
    // 0x29 is 0xE9.
    EXPECT_EQ(codes.Tracks[1].EndSentinel, 0xE9);
    // Nothing after the equals sign sets the sentinel to none, stored as 0. Only the word null
    // makes a setting unset.
    EXPECT_EQ(codes.Tracks[0].EndSentinel, 0);
    EXPECT_EQ(Assigned({"data_error_output=false"}).DataErrorOutput, 1);
    // The second assignment undoes the first, and the result equals settings that were never
    // touched.
    EXPECT_EQ(Assigned({"read_mode=auto", "read_mode=null"}), ReaderSettings{});
}

TEST(SettingAssignment, ABadKeyOrValueIsNamedAndChangesNothing) {
    // The messages have the wording of the file parser's but no file name or position, since an
    // assignment has neither. A number is repeated bare and other text in quotes, as the two baud
    // rate cases show.
    const struct {
        std::string Assignment;
        std::string Error;
    } cases[] = {
        {"read_mode=fast", R"(read_mode: "fast" is not one of "command", "auto")"},
        {"read_mode", "read_mode: no value (a setting is KEY=VALUE, as in read_mode=auto)"},
        {"=auto",
         R"("": unknown setting (the settings are output_interface, read_mode, data_error_output, baud_rate, and track1. to track3. with start_sentinel, end_sentinel, suffix_cr, suffix_lf, enabled))"},
        {"format=x",
         R"(format: unknown setting (the settings are output_interface, read_mode, data_error_output, baud_rate, and track1. to track3. with start_sentinel, end_sentinel, suffix_cr, suffix_lf, enabled))"},
        {"track4.enabled=true",
         R"(track4.enabled: unknown setting (the settings are output_interface, read_mode, data_error_output, baud_rate, and track1. to track3. with start_sentinel, end_sentinel, suffix_cr, suffix_lf, enabled))"},
        {"baud_rate=1200",
         "baud_rate: 1200 is not one of 9600, 19200, 28800, 38400, 57600, 115200"},
        {"baud_rate=fast",
         R"(baud_rate: "fast" is not one of 9600, 19200, 28800, 38400, 57600, 115200)"},
        {"track1.enabled=yes", R"(track1.enabled: "yes" is not true or false)"},
        {"output_interface=true",
         R"(output_interface: "true" is not one of "usb_hid", "uart", "usb_keyboard")"},
        {"track1.start_sentinel=ab", R"(track1.start_sentinel: "ab" is more than one character)"},
        {"track1.start_sentinel=\t",
         R"(track1.start_sentinel: "\t" (U+0009) is not a character from U+0020 to U+00FF other than U+007F)"},
        {"track2.end_sentinel=\xE2\x82\xAC",
         "track2.end_sentinel: \"\xE2\x82\xAC\" (U+20AC) is not a character from U+0020 to "
         "U+00FF other than U+007F"},
    };
    for (const auto& c : cases) {
        ReaderSettings settings;
        // Two settings are filled first, so a failed assignment that reset the read mode, replaced
        // the 9600 or added another field would differ from the copy taken below.
        settings.ReadMode = 1;
        settings.BaudRate = 9600;
        const ReaderSettings before = settings;
        std::string error;
        EXPECT_FALSE(ApplySettingAssignment(c.Assignment, settings, error)) << c.Assignment;
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(settings, before) << c.Assignment;
    }
}

TEST(SettingsFromReader, AReportedRecordBecomesSettingsAndOddValuesAreNamed) {
    std::vector<std::string> problems;
    // Built from assignments, not from a record, so the two ways of making settings are checked
    // against each other. The baud rate stays unset, because neither the record nor the extra
    // argument carries one.
    ReaderSettings expected =
        Assigned({"output_interface=uart", "read_mode=auto", "data_error_output=false",
                  "track1.start_sentinel=%", "track2.start_sentinel=;", "track3.start_sentinel=+"});
    // Gives the three tracks what they share; the start sentinels, which differ, are assigned
    // above.
    for (auto& track : expected.Tracks) {
        track.EndSentinel = '?';
        track.SuffixCr = track.SuffixLf = track.Enabled = true;
    }
    // The argument 1 is the reader's code for data error output being off.
    EXPECT_EQ(SettingsFromReader(IssueExampleRecord(), 1, problems), expected);
    EXPECT_TRUE(problems.empty());

    // A read mode that was never set is no fault of the reader's, only nothing to hold.
    ConfigurationRecord notSet = IssueExampleRecord();
    // 255 is taken as "never set": the read mode stays unset and no problem is added, unlike the 7
    // further down, which is reported.
    notSet.ReadMode = 255;
    expected.ReadMode.reset();
    EXPECT_EQ(SettingsFromReader(notSet, 1, problems), expected);
    EXPECT_TRUE(problems.empty());

    // Spreads bad codes over the top-level fields and the three tracks, so that the order of the
    // messages can be checked along with their text.
    ConfigurationRecord odd = IssueExampleRecord();
    odd.ReadMode = 7;
    odd.OutputInterface = 3;
    odd.Start[0] = 0x07;
    // 0x7F is 127, the one gap within the accepted range of 32 to 255.
    odd.End[1] = 0x7F;
    odd.Suffix[2] = 4;
    odd.Enable[0] = 2;
    odd.Suffix[0] = 2; // LF only
    const ReaderSettings read = SettingsFromReader(odd, 0, problems);
    // Messages come in file order, top-level settings first and then track by track, with the
    // codes in decimal. The suffix is one code for two settings, so a bad one gives a single
    // message naming both keys. The first track's suffix of 2 is valid and adds none.
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "output_interface: the reader reports 3, which is none of usb_hid, "
                            "uart, usb_keyboard",
                            "read_mode: the reader reports 7, which is none of command, auto",
                            "data_error_output: the reader reports 0, which is none of 255 "
                            "(true), 1 (false)",
                            "track1.start_sentinel: the reader reports 7, which is none of 0 "
                            "(none), 32 to 255 but 127",
                            "track1.enabled: the reader reports 2, which is none of 1 (true), 0 "
                            "(false)",
                            "track2.end_sentinel: the reader reports 127, which is none of 0 "
                            "(none), 32 to 255 but 127",
                            "track3.suffix_cr, track3.suffix_lf: the reader reports 4, which is "
                            "none of 0 (none), 1 (CR), 2 (LF), 3 (CR and LF)",
                        }));
    // These fields are optionals, so the test is whether each holds a value, not whether the value
    // is nonzero; a field wrongly set to 0 would fail here. A refused code has to leave its
    // setting unset.
    EXPECT_FALSE(read.OutputInterface || read.ReadMode || read.DataErrorOutput);
    EXPECT_FALSE(read.Tracks[0].StartSentinel || read.Tracks[0].Enabled);
    EXPECT_FALSE(read.Tracks[1].EndSentinel || read.Tracks[2].SuffixCr || read.Tracks[2].SuffixLf);
    // Suffix 2 has only the LF bit, so CR has to be set to false. An unset field would not compare
    // equal to false.
    EXPECT_EQ(read.Tracks[0].SuffixCr, false);
    EXPECT_EQ(read.Tracks[0].SuffixLf, true);
    // The rest of a track is kept even when its start sentinel and enable code are refused.
    EXPECT_EQ(read.Tracks[0].EndSentinel, '?');
}

TEST(SettingsComparison, OnlyTheNamedSettingsThatDifferAreListedInFileOrder) {
    // Six settings are named, out of file order, so the sorted result below cannot come from the
    // order of assignment.
    const ReaderSettings wanted =
        Assigned({"baud_rate=19200", "track2.enabled=false", "read_mode=auto",
                  "track1.start_sentinel=%", "data_error_output=true", "track3.end_sentinel="});
    std::vector<std::string> problems;
    // Passing 255 makes the data error output true, the same as wanted, so it must not be listed.
    // The second track's enabled flag is made equal below for the same reason.
    ReaderSettings actual = SettingsFromReader(IssueExampleRecord(), 255, problems);
    actual.ReadMode = 0;
    actual.Tracks[1].Enabled = false;

    const std::vector<SettingDifference> differences = CompareSettings(wanted, actual);
    // An ASSERT, because the loop below indexes three entries and must not run on a shorter list.
    ASSERT_EQ(differences.size(), 3u);
    // Fields are key, wanted value, actual value, written as words and not as codes. A sentinel
    // keeps its quotes, so none shows as a pair of empty quotes, and a value the reader side does
    // not have shows as null.
    const SettingDifference expected[] = {{"read_mode", "auto", "command"},
                                          {"track3.end_sentinel", "\"\"", "\"?\""},
                                          {"baud_rate", "19200", "null"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(differences[i].Key, expected[i].Key);
        EXPECT_EQ(differences[i].Wanted, expected[i].Wanted);
        EXPECT_EQ(differences[i].Actual, expected[i].Actual);
    }
    // The first argument of the merge is the base and the second is laid over it; once the wanted
    // settings are on top, nothing they name can differ.
    EXPECT_TRUE(CompareSettings(wanted, MergeSettings(actual, wanted)).empty());
    // With nothing named there is nothing to compare, however much the other side holds.
    EXPECT_TRUE(CompareSettings(ReaderSettings{}, actual).empty());
}

TEST(SettingsComparison, MergingLaysTheNamedSettingsOverTheReadersOwn) {
    std::vector<std::string> problems;
    const ReaderSettings reader = SettingsFromReader(IssueExampleRecord(), 1, problems);
    // Names two of the fifteen track fields, which is enough for "any" and too few for "every" in
    // the two checks that follow.
    const ReaderSettings named = Assigned({"track2.enabled=false", "track3.start_sentinel="});
    EXPECT_TRUE(named.NamesAnyTrackSetting());
    EXPECT_FALSE(named.NamesEveryTrackSetting());
    EXPECT_FALSE(ReaderSettings{}.NamesAnything());

    const ReaderSettings merged = MergeSettings(reader, named);
    // The reader's record fills all fifteen track fields, so the merge is complete although the
    // named settings alone are not.
    EXPECT_TRUE(merged.NamesEveryTrackSetting());
    ReaderSettings expected = reader;
    expected.Tracks[1].Enabled = false;
    // No sentinel is a value of its own: the named 0 has to replace the reader's '+' and not be
    // taken for unset.
    expected.Tracks[2].StartSentinel = 0;
    EXPECT_EQ(merged, expected);
    // The list follows the order of the settings file, not of the assignments, so the baud rate
    // comes last, after the tracks.
    EXPECT_EQ(DescribeSettings(Assigned({"baud_rate=9600", "track1.enabled=true",
                                         "read_mode=command", "output_interface=uart"})),
              (std::vector<std::string>{"output_interface = uart", "read_mode = command",
                                        "track1.enabled = true", "baud_rate = 9600"}));
}

TEST(SettingsPackageFormat, TheIssueExampleMakesThePackageFormatFrame) {
    std::vector<std::string> problems;
    const ReaderSettings settings = SettingsFromReader(IssueExampleRecord(), 1, problems);
    std::uint8_t buffer[FRAME_BUFFER_SIZE];
    // The order matters: this puts the payload into the buffer, and BuildFrameInPlace then turns
    // that same buffer into the frame and returns its length.
    LoadPackageFormatText(buffer, PackageFormatFromSettings(settings));
    const int length = BuildFrameInPlace(buffer, RawPayload);
    // The tracks can be read in the middle of the frame as start, end and suffix: 25 3F 03 is '%',
    // '?' and CR with LF, followed by 3B 3F 03 for ';' and 2B 3F 03 for '+'.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length),
              (std::vector<std::uint8_t>{0x1B, 0x00, 0x12, 0x10, 0x17, 0x2A, 0x09, 0x25,
                                         0x3F, 0x03, 0x3B, 0x3F, 0x03, 0x2B, 0x3F, 0x03,
                                         0x2B, 0x03, 0x01, 0x01, 0x01, 0x0D}));

    // Each suffix bit, a disabled track, no sentinel, and a track named by nothing (all 0).
    ReaderSettings mixed = settings;
    // In field order: no start sentinel, 0xFF as the end, CR on, LF off, disabled. That makes the
    // suffix 1 and the enable byte 0 in the checks below.
    mixed.Tracks[0] = {0, 0xFF, true, false, false};
    // Taking CR away from the example's 3 leaves the LF bit, 2, while the track stays enabled.
    mixed.Tracks[1].SuffixCr = false;
    mixed.Tracks[2] = TrackSettings{};
    const PackageFormatValues values = PackageFormatFromSettings(mixed);
    EXPECT_EQ(values.Start[0], 0);
    EXPECT_EQ(values.End[0], 0xFF);
    EXPECT_EQ(values.Suffix[0], 1);
    EXPECT_EQ(values.Enable[0], 0);
    EXPECT_EQ(values.Suffix[1], 2);
    EXPECT_EQ(values.Enable[1], 1);
    // Joined with a bitwise or, the four bytes give 0 only if each of them is 0, so unset fields
    // end up as zeros in the command. A caller that wants to keep the reader's own track values
    // has to merge them in first.
    EXPECT_EQ(values.Start[2] | values.End[2] | values.Suffix[2] | values.Enable[2], 0);
}
