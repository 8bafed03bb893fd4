/*
 * Moves reader settings between their forms: command line words, codes a reader reports, package
 * format values, and text for people. Nearly all of it loops over AllSettingKeys and goes through
 * GetSetting and SetSetting, while the row from SettingRowOf says how a field is reported, checked
 * and packed. Results therefore follow the order of that key list. An empty optional means "not
 * named" throughout, which is different from a value of 0 or false. Several settings may share one
 * reported code, and those are taken apart and put together bit by bit.
 */
#include "settings/ReaderSettings.h"

#include "settings/SettingJson.h"
#include "settings/SettingTable.h"

#include <QJsonValue>
#include <QString>

bool ReaderSettings::NamesAnything() const {
    // Tests whether a value is there, not what it is: a setting of false or 0 counts as named.
    for (const SettingKey& key : AllSettingKeys())
        if (GetSetting(*this, key))
            return true;
    return false;
}

bool ReaderSettings::NamesAnyTrackSetting() const {
    // A Track of 0 or more marks a key of the package format; the other keys are passed over.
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

// The match is exact, including case. The pointer refers into the list AllSettingKeys gives, so
// the caller does not own it.
const SettingKey* FindSettingKey(const std::string& name) {
    for (const SettingKey& key : AllSettingKeys())
        if (name == key.Name)
            return &key;
    return nullptr;
}

// A command line's value as the JSON value a file would hold: words and characters as strings,
// true and false as booleans for the keys that take them, digits as a number for the rate.
QJsonValue ValueOfWord(SettingField field, const std::string& word) {
    // Tested before the kind, so null un-names a setting of any field.
    if (word == "null")
        return QJsonValue::Null;
    const SettingKind kind = SettingRowOf(field).Kind;
    if (kind == SettingKind::Boolean && (word == "true" || word == "false"))
        return word == "true";
    // The sign is dropped for the digit check alone. "-9600" thus becomes the number -9600 and is
    // refused as a number, not as a quoted word. The limit of 12 digits keeps std::stoll from
    // overflowing; longer words stay strings, which ReadSettingValue refuses for a rate.
    const std::string digits = word.rfind('-', 0) == 0 ? word.substr(1) : word;
    if (kind == SettingKind::BaudRate && !digits.empty() && digits.size() <= 12 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<double>(std::stoll(word));
    return QString::fromStdString(word);
}

// The rows that share `row`'s reported code, one bit each (a track's CR and LF suffixes).
std::span<const SettingRow> RowsSharingCode(const SettingRow& row) {
    // `row` must be an element of SettingRows() itself, not a copy, because its index comes from
    // pointer subtraction. Rows that share a code must also stand next to each other, since the
    // search stops at the first row that does not share it.
    const std::span<const SettingRow> rows = SettingRows();
    auto shares = [&row](const SettingRow& other) {
        return other.Reader.Bit != 0 && other.Reader.Reported == row.Reader.Reported;
    };
    std::size_t first = static_cast<std::size_t>(&row - rows.data());
    while (first > 0 && shares(rows[first - 1]))
        --first;
    std::size_t end = first;
    while (end < rows.size() && shares(rows[end]))
        ++end;
    return rows.subspan(first, end - first);
}

// Falls back to the first key when nothing matches, so the field and track passed in must belong
// together.
const SettingKey& KeyOf(SettingField field, int track) {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Field == field && key.Track == track)
            return key;
    return AllSettingKeys().front();
}

// One bit of a shared code. A code with a bit no row has is named once, by the first row of
// those that share it, with each code that code could be: "0 (none), 1 (CR), 2 (LF), ...".
void TakeBit(const SettingKey& key, const SettingRow& row, int reported, ReaderSettings& settings,
             std::vector<std::string>& problems) {
    const std::span<const SettingRow> shared = RowsSharingCode(row);
    int bits = 0;
    for (const SettingRow& other : shared)
        bits |= other.Reader.Bit;
    // With bits 1 and 2 in use, a report of 2 clears the first setting and sets the second, while
    // 4 has a bit outside the mask and is a problem. Negative reports are turned away before the
    // mask is applied.
    if (reported >= 0 && (reported & ~bits) == 0) {
        SetSetting(settings, key, (reported & row.Reader.Bit) != 0 ? 1 : 0);
        return;
    }
    // The caller comes here once for each key sharing the code. Only the first row goes on, so the
    // problem is listed once and the other settings just stay unset.
    if (&row != &shared.front())
        return;
    std::string keys;
    for (const SettingRow& other : shared)
        keys += (keys.empty() ? "" : ", ") + KeyOf(other.Field, key.Track).Name;
    std::string codes;
    for (int code = 0; code <= bits; ++code) {
        // Leaves out codes with unused bits: were the bits 1 and 4, the list would be 0, 1, 4 and
        // 5.
        if ((code & ~bits) != 0)
            continue;
        std::string names;
        for (const SettingRow& other : shared)
            if (code & other.Reader.Bit)
                names += (names.empty() ? "" : " and ") + std::string(other.Reader.BitName);
        codes += (codes.empty() ? "" : ", ") + std::to_string(code) + " (" +
                 (names.empty() ? "none" : names) + ")";
    }
    problems.push_back(keys + ": the reader reports " + std::to_string(reported) +
                       ", which is none of " + codes);
}

} // namespace

bool ApplySettingAssignment(const std::string& assignment, ReaderSettings& settings,
                            std::string& error) {
    // Splits at the first equals sign, so a value may itself be "=", as a sentinel can be written.
    const std::size_t equals = assignment.find('=');
    // Without an equals sign, substr takes the whole text, which the message below then shows as
    // the key.
    const std::string name = assignment.substr(0, equals);
    if (equals == std::string::npos) {
        error = ShowKey(name) + ": no value (a setting is KEY=VALUE, as in read_mode=auto)";
        return false;
    }
    const SettingKey* key = FindSettingKey(name);
    if (!key) {
        error = ShowKey(name) + ": unknown setting (the settings are " + TopLevelKeyNames(nullptr) +
                ", and track1. to track3. with " + TrackKeyNames() + ")";
        return false;
    }
    // Read into a local first, so `settings` is unchanged when the value is refused.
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
    const ReaderReport report{record, dataErrorOutput};
    ReaderSettings settings;
    for (const SettingKey& key : AllSettingKeys()) {
        const SettingRow& row = SettingRowOf(key.Field);
        // A row without a Reported function has nothing to ask the reader, so its setting stays
        // unset in the result.
        if (row.Reader.Reported == nullptr)
            continue;
        const int reported = row.Reader.Reported(report, key.Track);
        // Shared codes come first because the whole code cannot be judged as the value of one
        // field.
        if (row.Reader.Bit != 0)
            TakeBit(key, row, reported, settings, problems);
        else if (SettingValueAllowed(key.Field, reported))
            SetSetting(settings, key, reported);
        else if (reported != row.Reader.NotSetCode)
            problems.push_back(key.Name + ": the reader reports " + std::to_string(reported) +
                               ", which is none of " + AllowedReaderValues(key.Field));
    }
    return settings;
}

PackageFormatValues PackageFormatFromSettings(const ReaderSettings& settings) {
    PackageFormatValues values;
    for (const SettingKey& key : AllSettingKeys()) {
        const ReaderPlace& reader = SettingRowOf(key.Field).Reader;
        if (reader.Pack == nullptr)
            continue;
        // A setting that is not there counts as 0, and a shared code's bit as clear.
        const int value = GetSetting(settings, key).value_or(0);
        // Each row of a shared code passes its own bit alone: with Bit 2, any non-zero value is
        // handed over as 2 and zero as 0.
        reader.Pack(values, key.Track, reader.Bit == 0 ? value : value != 0 ? reader.Bit : 0);
    }
    return values;
}

ReaderSettings MergeSettings(const ReaderSettings& base, const ReaderSettings& named) {
    ReaderSettings merged = base;
    // A named false or 0 replaces the base value, but an unset one cannot erase it.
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
        // Compares the optionals, so a wanted 0 differs from an actual value that is not there;
        // the latter is shown as null.
        if (want && want != have)
            differences.push_back(
                {key.Name, SettingValueText(key.Field, want), SettingValueText(key.Field, have)});
    }
    return differences;
}

std::vector<std::string> DescribeSettings(const ReaderSettings& settings) {
    std::vector<std::string> lines;
    for (const SettingKey& key : AllSettingKeys())
        if (const std::optional<int> value = GetSetting(settings, key))
            lines.push_back(key.Name + " = " + SettingValueText(key.Field, value));
    return lines;
}
