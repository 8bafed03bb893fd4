// A setting's value in JSON, and JSON values and keys as messages show them. Private to
// settings/ (only settings/*.cpp include this), so that the module's public headers name
// nothing of Qt.
#pragma once

#include "settings/SettingKeys.h"

#include <QJsonValue>

#include <optional>
#include <string>

// Reads a JSON value for `field` (null: not there). False with `problem` saying what the value
// is and what the key takes, e.g. "\"fast\" is not one of \"command\", \"auto\"".
bool ReadSettingValue(SettingField field, const QJsonValue& json, std::optional<int>& value,
                      std::string& problem);
// The JSON value of a setting; null when it is not there or is not one a file can hold.
QJsonValue WriteSettingValue(SettingField field, std::optional<int> value);

// A JSON value on one line, cut short when long: for messages.
std::string ShowJsonValue(const QJsonValue& value);
// A key as a message shows it: as it is when plain, else JSON-quoted (an empty or odd key).
std::string ShowKey(const std::string& key);
