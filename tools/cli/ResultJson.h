// The JSON that --json prints: one object a reader, naming it (kind, COM port or node, product
// ID, rate) with its result ("ok", "differs", "failed", "unreachable"), the reason when it is not
// ok, and what the command found. A run on one reader prints its object, --all an array of them
// in the order the readers were listed.
#pragma once

#include "settings/ReaderSettings.h"
#include "tools/cli/CommandSteps.h"
#include "tools/cli/ReaderList.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

// The reader an open connection reached.
QJsonObject ReaderJson(const ReaderConnection& connection);
// A reader as listed, before it is opened.
QJsonObject ReaderJson(const FoundReader& found);

// `reader` with the command's name, the outcome's result and reason, and what it found: every
// key the command's object has, null where it does not apply (see docs/reader-settings.md).
QJsonObject ResultJson(QJsonObject reader, const CommandRow& command, const Outcome& outcome);

// Says `why` on standard error and, with --json, prints it as UsageErrorJson (a member of --all
// leaves that to its report); CLI_EXIT_USAGE.
int RefuseUsage(const CliOptions& options, const std::string& why);

// The settings as a settings file holds them, without the file's format and version.
QJsonObject SettingsJson(const ReaderSettings& settings);

// [{"key": ..., "wanted": ..., "actual": ...}].
QJsonArray DifferencesJson(const std::vector<SettingDifference>& differences);

// The document as printed, with a line end.
std::string JsonText(const QJsonObject& object);
std::string JsonText(const QJsonArray& array);
