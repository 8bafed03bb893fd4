// The settings a file can name, one entry per key in the file's order, and how each kind of
// value is read from and written to JSON. Shared by the file, the command line and the
// comparisons, so that all of them accept and show a value the same way.
#pragma once

#include "settings/ReaderSettings.h"

#include <QJsonValue>

#include <optional>
#include <string>
#include <vector>

enum class SettingField {
    OutputInterface,
    ReadMode,
    DataErrorOutput,
    BaudRate,
    StartSentinel,
    EndSentinel,
    SuffixCr,
    SuffixLf,
    Enabled,
};

struct SettingKey {
    SettingField Field;
    int Track;        // 0..2 for a track's setting, -1 otherwise
    std::string Name; // "read_mode", "track2.enabled"
};

// Every setting in the file's order: output_interface, read_mode, data_error_output, the three
// tracks' five keys, baud_rate.
const std::vector<SettingKey>& AllSettingKeys();
// The key inside a track object ("start_sentinel") for a track field, or the top-level key.
const char* SettingFieldName(SettingField field);
bool IsTrackField(SettingField field);

// A setting's value, booleans as 0 and 1 (data error output as the reader's 1 and 255).
std::optional<int> GetSetting(const ReaderSettings& settings, const SettingKey& key);
void SetSetting(ReaderSettings& settings, const SettingKey& key, std::optional<int> value);

// Reads a JSON value for `field` (null: not there). False with `problem` saying what the value
// is and what the key takes, e.g. "\"fast\" is not one of \"command\", \"auto\"".
bool ReadSettingValue(SettingField field, const QJsonValue& json, std::optional<int>& value,
                      std::string& problem);
// The JSON value of a setting; null when it is not there or is not one a file can hold.
QJsonValue WriteSettingValue(SettingField field, std::optional<int> value);
// The value as people read it: enum names bare ("auto"), sentinels quoted ("\"%\"", "\"\""),
// true, false, numbers, "null".
std::string SettingValueText(SettingField field, std::optional<int> value);
// Whether `value` is one the file can hold for `field`.
bool SettingValueAllowed(SettingField field, int value);
// What a reader may report for `field`, as a problem line's tail: "command, auto".
std::string AllowedReaderValues(SettingField field);

// A JSON value on one line, cut short when long: for messages.
std::string ShowJsonValue(const QJsonValue& value);
// A key as a message shows it: as it is when plain, else JSON-quoted (an empty or odd key).
std::string ShowKey(const std::string& key);
