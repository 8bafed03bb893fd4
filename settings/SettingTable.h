// The table of settings: one row per setting, with everything the module needs to know of it.
// Private to settings/: only settings/*.cpp include this.
#pragma once

#include "protocol/Answers.h"
#include "protocol/PackageFormat.h"
#include "settings/SettingKeys.h"

#include <optional>
#include <span>
#include <string>

// How a value is written in a file and checked.
enum class SettingKind {
    Named,    // one of the row's named codes, a string in the file
    Boolean,  // true or false, held as the row's two codes
    Sentinel, // a one-character string, "" for none; held as the character's code
    BaudRate, // one of READER_BAUD_RATES, a number
};

// Where a setting lives in ReaderSettings, its value as an int (booleans as their codes).
struct SettingPlace {
    std::optional<int> (*Get)(const ReaderSettings& settings, int track);
    void (*Set)(ReaderSettings& settings, int track, std::optional<int> value);
};

// What the reader reports: its configuration record and its data error output.
struct ReaderReport {
    const ConfigurationRecord& Record;
    int DataErrorOutput;
};

// How a setting travels to and from the reader's own values.
struct ReaderPlace {
    // The code the reader reports for the setting; nullptr when the reader does not report it.
    int (*Reported)(const ReaderReport& report, int track) = nullptr;
    // Where the package format payload carries it; nullptr when it is not part of it.
    void (*Pack)(PackageFormatValues& values, int track, int code) = nullptr;
    // Nonzero when the setting is this bit of a code that consecutive rows with the same
    // `Reported` share (a track's suffix), with the bit's name for messages.
    int Bit = 0;
    const char* BitName = nullptr;
    // A code the reader reports for "never set": left out without a problem.
    std::optional<int> NotSetCode = std::nullopt;
};

struct SettingRow {
    SettingField Field;
    const char* Name; // the key, inside a track object for a track's setting
    bool PerTrack;
    SettingKind Kind;
    std::span<const ReaderCodeName> Names = {}; // Named: the codes and their words
    int FalseCode = 0;                          // Boolean: the codes of false and true
    int TrueCode = 1;
    SettingPlace Place = {};
    ReaderPlace Reader = {};
    bool WrittenWhenNotThere = true; // false: a file leaves the key out rather than write null
};

// Every row, in the order of SettingField (and so of the file).
std::span<const SettingRow> SettingRows();
const SettingRow& SettingRowOf(SettingField field);

// The keys as messages list them, in the file's order: the top-level ones, with
// `tracksKey` where the tracks' settings stand (left out when nullptr), and a track's own.
std::string TopLevelKeyNames(const char* tracksKey);
std::string TrackKeyNames();
