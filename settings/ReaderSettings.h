// Reader settings: what a reader is set to, held apart from any reader, and the file that
// carries them from one reader to the next (see docs/reader-settings.md for the format).
//
// Values are the bytes the reader speaks (protocol/ReaderFacts.h and the command catalogue).
// A setting that is not there (std::nullopt) is one a file leaves as it is.
#pragma once

#include "protocol/Answers.h"
#include "protocol/PackageFormat.h"
#include "protocol/ReaderFacts.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

constexpr char READER_SETTINGS_FORMAT[] = "stripewright-reader-settings";
constexpr int READER_SETTINGS_VERSION = 1;
// A settings file is a few hundred bytes; anything past this is not one.
constexpr long long READER_SETTINGS_MAX_FILE_SIZE = 64 * 1024;

// One track's part of the package format.
struct TrackSettings {
    std::optional<int> StartSentinel; // a code SentinelCodeAllowed takes; NO_SENTINEL = none
    std::optional<int> EndSentinel;
    std::optional<bool> SuffixCr; // 0x0D after the track's data
    std::optional<bool> SuffixLf; // 0x0A after the track's data (and after the CR)
    std::optional<bool> Enabled;

    bool operator==(const TrackSettings&) const = default;
};

struct ReaderSettings {
    std::optional<int> OutputInterface; // one of OUTPUT_INTERFACES
    std::optional<int> ReadMode;        // one of READ_MODES
    std::optional<int> DataErrorOutput; // DATA_ERROR_OUTPUT_NO or DATA_ERROR_OUTPUT_YES
    std::array<TrackSettings, TRACK_COUNT> Tracks;
    std::optional<int> BaudRate; // bit/s, one of READER_BAUD_RATES

    bool operator==(const ReaderSettings&) const = default;

    // Whether any setting is named at all.
    bool NamesAnything() const;
    // Whether any of the package format's fields (sentinels, suffixes, enables) is named, and
    // whether all fifteen are.
    bool NamesAnyTrackSetting() const;
    bool NamesEveryTrackSetting() const;
};

// --- The file -----------------------------------------------------------------------------

// Reads settings from the text of a file. On failure returns false and sets `error` to one
// line "NAME:LINE:COLUMN: KEY: what is wrong" (KEY as in "track2.start_sentinel", left
// out when the fault is the file's syntax), where NAME is `fileName`; `out` is untouched.
bool ParseReaderSettings(const std::string& text, const std::string& fileName, ReaderSettings& out,
                         std::string& error);
// The same from a file on disk; a file that cannot be read or is larger than
// READER_SETTINGS_MAX_FILE_SIZE is an error naming the path.
bool LoadReaderSettingsFile(const std::string& path, ReaderSettings& out, std::string& error);

// The file's text, as Qt Core's JSON writer indents it: every key; a setting that is not there
// is written as null, except baud_rate, which is left out.
std::string ReaderSettingsToJson(const ReaderSettings& settings);
// Writes the file whole or not at all (a temporary file renamed into place); false with
// `error` naming the path and the reason.
bool SaveReaderSettingsFile(const std::string& path, const ReaderSettings& settings,
                            std::string& error);

// --- Settings named on a command line -----------------------------------------------------

// Applies one "KEY=VALUE" to `settings`. KEY is a file key ("read_mode", "baud_rate") or a
// track key as "track1.start_sentinel" .. "track3.enabled"; VALUE is written as in the file
// but without JSON quoting: read_mode=auto, track2.enabled=false, track1.start_sentinel=%,
// track1.end_sentinel= (empty: none), baud_rate=19200, data_error_output=null. False with
// `error` naming the key when the key or value is not one the file allows.
bool ApplySettingAssignment(const std::string& assignment, ReaderSettings& settings,
                            std::string& error);

// --- Readers and comparisons --------------------------------------------------------------

// What a reader reported (GetConfiguration and GetDataErrorOutput) as settings. A value no
// file can hold (READ_MODE_NOT_SET, a suffix of 4, an output interface of 7, a sentinel
// below SENTINEL_FIRST ...) is left out; for each such value but READ_MODE_NOT_SET one line
// naming the key and the value is added to `problems`.
ReaderSettings SettingsFromReader(const ConfigurationRecord& record, int dataErrorOutput,
                                  std::vector<std::string>& problems);
// The package format payload values for `settings`; a track setting that is not there counts
// as 0 (callers merge with the reader's settings first).
PackageFormatValues PackageFormatFromSettings(const ReaderSettings& settings);

// `named` laid over `base`: what `named` names, else what `base` has.
ReaderSettings MergeSettings(const ReaderSettings& base, const ReaderSettings& named);

struct SettingDifference {
    std::string Key;    // "read_mode", "track2.enabled", "baud_rate"
    std::string Wanted; // the value as the file writes it: "auto", "\"%\"", "true", "null"
    std::string Actual;
};
// The settings `wanted` names that `actual` does not hold, in the file's key order.
std::vector<SettingDifference> CompareSettings(const ReaderSettings& wanted,
                                               const ReaderSettings& actual);

// The settings `settings` names, one "key = value" per entry in the file's key order, values as
// the file writes them ("read_mode = auto", "track1.start_sentinel = \"%\"").
std::vector<std::string> DescribeSettings(const ReaderSettings& settings);
