/*
 * Reads a reader's settings into one result and turns settings and differences into text for the
 * terminal. The link kind matters in two places, the comparison and the listing, because the
 * serial rate is out of reach over USB HID.
 */
#include "tools/cli/SettingsReport.h"

#include "settings/SettingKeys.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/ReaderOperations.h"

#include <optional>

SettingsRead ReadSettingsOf(ReaderConnection& connection) {
    SettingsRead read;
    read.Read = ReadReaderSettings(connection, read.Settings, read.Problems, read.Error);
    return read;
}

ReaderSettings Comparable(ReaderSettings wanted, LinkKind kind) {
    // With the rate unset in `wanted`, a rate named in a file cannot count as a difference that
    // the link could not check.
    if (!SerialRateReachable(kind))
        wanted.BaudRate.reset();
    return wanted;
}

std::string SettingsAsText(const ReaderSettings& settings, LinkKind kind) {
    std::string text;
    for (const SettingKey& key : AllSettingKeys()) {
        const std::optional<int> value = GetSetting(settings, key);
        // Left out only when it is both unset and unreachable; over a COM port a missing rate is
        // still listed.
        if (key.Field == SettingField::BaudRate && !value && !SerialRateReachable(kind))
            continue;
        text += key.Name + " = " + SettingValueText(key.Field, value);
        if (key.Field == SettingField::ReadMode && !value)
            text += " (no read mode set: the reader reads on command)";
        text += "\n";
    }
    return text;
}

std::string DifferenceList(const std::vector<SettingDifference>& differences) {
    std::string keys;
    // The separator goes before each key but the first, so an empty list gives "0: ".
    for (const SettingDifference& d : differences)
        keys += (keys.empty() ? "" : ", ") + d.Key;
    return std::to_string(differences.size()) + ": " + keys;
}

void PrintDifferences(const std::vector<SettingDifference>& differences,
                      const std::string& source) {
    for (const SettingDifference& d : differences)
        Out("  " + d.Key + ": " + source + " has " + d.Wanted + ", the reader has " + d.Actual +
            "\n");
}
