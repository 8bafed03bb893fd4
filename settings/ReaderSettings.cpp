#include "settings/ReaderSettings.h"

#include "settings/SettingKeys.h"

#include <QJsonValue>
#include <QString>

bool ReaderSettings::NamesAnything() const {
    for (const SettingKey& key : AllSettingKeys())
        if (GetSetting(*this, key))
            return true;
    return false;
}

bool ReaderSettings::NamesAnyTrackSetting() const {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Track >= 0 && GetSetting(*this, key))
            return true;
    return false;
}

bool ReaderSettings::NamesEveryTrackSetting() const {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Track >= 0 && !GetSetting(*this, key))
            return false;
    return true;
}

namespace {

const SettingKey* FindSettingKey(const std::string& name) {
    for (const SettingKey& key : AllSettingKeys())
        if (name == key.Name)
            return &key;
    return nullptr;
}

bool IsBooleanKey(SettingField field) {
    return field == SettingField::DataErrorOutput || field == SettingField::SuffixCr ||
           field == SettingField::SuffixLf || field == SettingField::Enabled;
}

// A command line's value as the JSON value a file would hold: words and characters as strings,
// true and false as booleans for the keys that take them, digits as a number for the rate.
QJsonValue ValueOfWord(SettingField field, const std::string& word) {
    if (word == "null")
        return QJsonValue::Null;
    if (IsBooleanKey(field) && (word == "true" || word == "false"))
        return word == "true";
    const std::string digits = word.rfind('-', 0) == 0 ? word.substr(1) : word;
    if (field == SettingField::BaudRate && !digits.empty() && digits.size() <= 12 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<double>(std::stoll(word));
    return QString::fromStdString(word);
}

} // namespace

bool ApplySettingAssignment(const std::string& assignment, ReaderSettings& settings,
                            std::string& error) {
    const std::size_t equals = assignment.find('=');
    const std::string name = assignment.substr(0, equals);
    if (equals == std::string::npos) {
        error = ShowKey(name) + ": no value (a setting is KEY=VALUE, as in read_mode=auto)";
        return false;
    }
    const SettingKey* key = FindSettingKey(name);
    if (!key) {
        error = ShowKey(name) +
                ": unknown setting (the settings are output_interface, read_mode, "
                "data_error_output, baud_rate, and track1. to track3. with start_sentinel, "
                "end_sentinel, suffix_cr, suffix_lf, enabled)";
        return false;
    }
    std::optional<int> value;
    std::string problem;
    if (!ReadSettingValue(key->Field, ValueOfWord(key->Field, assignment.substr(equals + 1)), value,
                          problem)) {
        error = key->Name + ": " + problem;
        return false;
    }
    SetSetting(settings, *key, value);
    return true;
}

ReaderSettings SettingsFromReader(const ConfigurationRecord& record, int dataErrorOutput,
                                  std::vector<std::string>& problems) {
    constexpr int READ_MODE_NOT_SET = 255;
    ReaderSettings settings;
    auto take = [&](const SettingKey& key, int reported) {
        if (SettingValueAllowed(key.Field, reported))
            SetSetting(settings, key, reported);
        else if (!(key.Field == SettingField::ReadMode && reported == READ_MODE_NOT_SET))
            problems.push_back(key.Name + ": the reader reports " + std::to_string(reported) +
                               ", which is none of " + AllowedReaderValues(key.Field));
    };
    for (const SettingKey& key : AllSettingKeys()) {
        const int track = key.Track;
        switch (key.Field) {
        case SettingField::OutputInterface:
            take(key, record.OutputInterface);
            break;
        case SettingField::ReadMode:
            take(key, record.ReadMode);
            break;
        case SettingField::DataErrorOutput:
            take(key, dataErrorOutput);
            break;
        case SettingField::BaudRate:
            break; // the connection's, not the record's
        case SettingField::StartSentinel:
            take(key, record.Start[track]);
            break;
        case SettingField::EndSentinel:
            take(key, record.End[track]);
            break;
        case SettingField::SuffixCr:
        case SettingField::SuffixLf: {
            // One suffix code carries both: bit 0 CR, bit 1 LF.
            const int suffix = record.Suffix[track];
            if (suffix >= 0 && suffix <= 3)
                SetSetting(settings, key, (suffix >> (key.Field == SettingField::SuffixLf)) & 1);
            else if (key.Field == SettingField::SuffixCr)
                problems.push_back("track" + std::to_string(track + 1) + ".suffix_cr, track" +
                                   std::to_string(track + 1) + ".suffix_lf: the reader reports " +
                                   std::to_string(suffix) +
                                   ", which is none of 0 (none), 1 (CR), 2 (LF), 3 (CR and LF)");
            break;
        }
        case SettingField::Enabled:
            take(key, record.Enable[track]);
            break;
        }
    }
    return settings;
}

PackageFormatValues PackageFormatFromSettings(const ReaderSettings& settings) {
    PackageFormatValues values;
    for (int track = 0; track < 3; ++track) {
        const TrackSettings& t = settings.Tracks[track];
        values.Start[track] = static_cast<std::uint8_t>(t.StartSentinel.value_or(0));
        values.End[track] = static_cast<std::uint8_t>(t.EndSentinel.value_or(0));
        values.Suffix[track] =
            (t.SuffixCr.value_or(false) ? 1 : 0) + (t.SuffixLf.value_or(false) ? 2 : 0);
        values.Enable[track] = t.Enabled.value_or(false) ? 1 : 0;
    }
    return values;
}

ReaderSettings MergeSettings(const ReaderSettings& base, const ReaderSettings& named) {
    ReaderSettings merged = base;
    for (const SettingKey& key : AllSettingKeys())
        if (const std::optional<int> value = GetSetting(named, key))
            SetSetting(merged, key, value);
    return merged;
}

std::vector<SettingDifference> CompareSettings(const ReaderSettings& wanted,
                                               const ReaderSettings& actual) {
    std::vector<SettingDifference> differences;
    for (const SettingKey& key : AllSettingKeys()) {
        const std::optional<int> want = GetSetting(wanted, key);
        const std::optional<int> have = GetSetting(actual, key);
        if (want && want != have)
            differences.push_back(
                {key.Name, SettingValueText(key.Field, want), SettingValueText(key.Field, have)});
    }
    return differences;
}

bool SentinelCodeAllowed(int code) {
    return SettingValueAllowed(SettingField::StartSentinel, code);
}

std::vector<std::string> DescribeSettings(const ReaderSettings& settings) {
    std::vector<std::string> lines;
    for (const SettingKey& key : AllSettingKeys())
        if (const std::optional<int> value = GetSetting(settings, key))
            lines.push_back(key.Name + " = " + SettingValueText(key.Field, value));
    return lines;
}
