// The settings a file can name, one entry per key in the file's order, and how a setting's value
// is held and shown. Shared by the file, the command line and the comparisons, so that all of
// them accept and show a value the same way. Every setting is one row of the table in
// SettingKeys.cpp; what is here is derived from it.
#pragma once

#include "settings/ReaderSettings.h"

#include <optional>
#include <string>
#include <vector>

// One per row of the table, in the table's order.
enum class SettingField {
    OutputInterface,
    ReadMode,
    DataErrorOutput,
    StartSentinel,
    EndSentinel,
    SuffixCr,
    SuffixLf,
    Enabled,
    BaudRate,
    Count
};

struct SettingKey {
    SettingField Field;
    int Track;        // 0..2 for a track's setting, -1 otherwise
    std::string Name; // "read_mode", "track2.enabled"
};

// Every setting in the file's order: output_interface, read_mode, data_error_output, the three
// tracks' five keys, baud_rate.
const std::vector<SettingKey>& AllSettingKeys();
// The key of a top-level setting ("read_mode"); for a track's setting, track 1's.
const SettingKey& SettingKeyOf(SettingField field);
// The key inside a track object ("start_sentinel") for a track field, or the top-level key.
const char* SettingFieldName(SettingField field);

// A setting's value, booleans as their codes (data error output as DATA_ERROR_OUTPUT_NO and
// _YES, the track's as 0 and 1).
std::optional<int> GetSetting(const ReaderSettings& settings, const SettingKey& key);
void SetSetting(ReaderSettings& settings, const SettingKey& key, std::optional<int> value);

// The value as people read it: enum names bare ("auto"), sentinels quoted ("\"%\"", "\"\""),
// true, false, numbers, "null".
std::string SettingValueText(SettingField field, std::optional<int> value);
// Whether `value` is one the file can hold for `field`.
bool SettingValueAllowed(SettingField field, int value);
// What a reader may report for `field`, as a problem line's tail: "command, auto".
std::string AllowedReaderValues(SettingField field);
