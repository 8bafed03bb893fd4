#include "settings/SettingKeys.h"

#include "protocol/ReaderFacts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <cstdio>
#include <iterator>
#include <utility>

namespace {

struct NamedCode {
    const char* Name;
    int Code;
};
constexpr NamedCode OUTPUT_INTERFACES[] = {{"usb_hid", 0}, {"uart", 1}, {"usb_keyboard", 2}};
constexpr NamedCode READ_MODES[] = {{"command", 0}, {"auto", 1}};

constexpr int DATA_ERROR_OUTPUT_YES = 255;
constexpr int DATA_ERROR_OUTPUT_NO = 1;

// Codes of a boolean field for false and true.
int FalseCode(SettingField field) {
    return field == SettingField::DataErrorOutput ? DATA_ERROR_OUTPUT_NO : 0;
}
int TrueCode(SettingField field) {
    return field == SettingField::DataErrorOutput ? DATA_ERROR_OUTPUT_YES : 1;
}

bool IsBooleanField(SettingField field) {
    return field == SettingField::DataErrorOutput || field == SettingField::SuffixCr ||
           field == SettingField::SuffixLf || field == SettingField::Enabled;
}
bool IsSentinelField(SettingField field) {
    return field == SettingField::StartSentinel || field == SettingField::EndSentinel;
}

template <std::size_t N> const char* NameOfCode(const NamedCode (&table)[N], int code) {
    for (const NamedCode& entry : table)
        if (entry.Code == code)
            return entry.Name;
    return nullptr;
}

std::pair<const NamedCode*, int> NamedCodes(SettingField field) {
    if (field == SettingField::OutputInterface)
        return {OUTPUT_INTERFACES, static_cast<int>(std::size(OUTPUT_INTERFACES))};
    if (field == SettingField::ReadMode)
        return {READ_MODES, static_cast<int>(std::size(READ_MODES))};
    return {nullptr, 0};
}

bool SentinelAllowed(long long code) {
    return code == 0 || (code >= 0x20 && code <= 0xFF && code != 0x7F);
}

// Characters a terminal shows as nothing, or not at all: written as U+XXXX in messages.
bool Invisible(char32_t code) {
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

std::string JoinRates() {
    std::string text;
    for (int i = 0; i < READER_BAUD_RATE_COUNT; ++i)
        text += (i ? ", " : "") + std::to_string(READER_BAUD_RATES[i]);
    return text;
}

std::string HexCode(long long code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04llX", code);
    return text;
}

} // namespace

const std::vector<SettingKey>& AllSettingKeys() {
    static const std::vector<SettingKey> keys = [] {
        std::vector<SettingKey> all;
        for (SettingField field :
             {SettingField::OutputInterface, SettingField::ReadMode, SettingField::DataErrorOutput})
            all.push_back({field, -1, SettingFieldName(field)});
        for (int track = 0; track < 3; ++track)
            for (SettingField field :
                 {SettingField::StartSentinel, SettingField::EndSentinel, SettingField::SuffixCr,
                  SettingField::SuffixLf, SettingField::Enabled})
                all.push_back(
                    {field, track,
                     "track" + std::to_string(track + 1) + "." + SettingFieldName(field)});
        all.push_back({SettingField::BaudRate, -1, SettingFieldName(SettingField::BaudRate)});
        return all;
    }();
    return keys;
}

const char* SettingFieldName(SettingField field) {
    switch (field) {
    case SettingField::OutputInterface:
        return "output_interface";
    case SettingField::ReadMode:
        return "read_mode";
    case SettingField::DataErrorOutput:
        return "data_error_output";
    case SettingField::BaudRate:
        return "baud_rate";
    case SettingField::StartSentinel:
        return "start_sentinel";
    case SettingField::EndSentinel:
        return "end_sentinel";
    case SettingField::SuffixCr:
        return "suffix_cr";
    case SettingField::SuffixLf:
        return "suffix_lf";
    case SettingField::Enabled:
        return "enabled";
    }
    return "";
}

bool IsTrackField(SettingField field) {
    return IsSentinelField(field) || field == SettingField::SuffixCr ||
           field == SettingField::SuffixLf || field == SettingField::Enabled;
}

namespace {

std::optional<int> FromBool(std::optional<bool> value) {
    return value ? std::optional<int>(*value ? 1 : 0) : std::nullopt;
}
std::optional<bool> ToBool(std::optional<int> value) {
    return value ? std::optional<bool>(*value != 0) : std::nullopt;
}

} // namespace

std::optional<int> GetSetting(const ReaderSettings& settings, const SettingKey& key) {
    switch (key.Field) {
    case SettingField::OutputInterface:
        return settings.OutputInterface;
    case SettingField::ReadMode:
        return settings.ReadMode;
    case SettingField::DataErrorOutput:
        return settings.DataErrorOutput;
    case SettingField::BaudRate:
        return settings.BaudRate;
    default:
        break;
    }
    const TrackSettings& track = settings.Tracks[key.Track];
    switch (key.Field) {
    case SettingField::StartSentinel:
        return track.StartSentinel;
    case SettingField::EndSentinel:
        return track.EndSentinel;
    case SettingField::SuffixCr:
        return FromBool(track.SuffixCr);
    case SettingField::SuffixLf:
        return FromBool(track.SuffixLf);
    default:
        return FromBool(track.Enabled);
    }
}

void SetSetting(ReaderSettings& settings, const SettingKey& key, std::optional<int> value) {
    switch (key.Field) {
    case SettingField::OutputInterface:
        settings.OutputInterface = value;
        return;
    case SettingField::ReadMode:
        settings.ReadMode = value;
        return;
    case SettingField::DataErrorOutput:
        settings.DataErrorOutput = value;
        return;
    case SettingField::BaudRate:
        settings.BaudRate = value;
        return;
    default:
        break;
    }
    TrackSettings& track = settings.Tracks[key.Track];
    switch (key.Field) {
    case SettingField::StartSentinel:
        track.StartSentinel = value;
        return;
    case SettingField::EndSentinel:
        track.EndSentinel = value;
        return;
    case SettingField::SuffixCr:
        track.SuffixCr = ToBool(value);
        return;
    case SettingField::SuffixLf:
        track.SuffixLf = ToBool(value);
        return;
    default:
        track.Enabled = ToBool(value);
        return;
    }
}

bool SettingValueAllowed(SettingField field, int value) {
    if (IsBooleanField(field))
        return value == FalseCode(field) || value == TrueCode(field);
    if (IsSentinelField(field))
        return SentinelAllowed(value);
    if (field == SettingField::BaudRate)
        return BaudItemOfRate(value) >= 0;
    const auto [table, count] = NamedCodes(field);
    for (int i = 0; i < count; ++i)
        if (table[i].Code == value)
            return true;
    return false;
}

bool ReadSettingValue(SettingField field, const QJsonValue& json, std::optional<int>& value,
                      std::string& problem) {
    if (json.isNull()) {
        value.reset();
        return true;
    }
    if (IsBooleanField(field)) {
        if (!json.isBool()) {
            problem = ShowJsonValue(json) + " is not true or false";
            return false;
        }
        value = json.toBool() ? TrueCode(field) : FalseCode(field);
        return true;
    }
    if (field == SettingField::BaudRate) {
        if (json.isDouble()) {
            const double number = json.toDouble();
            for (int rate : READER_BAUD_RATES)
                if (number == rate) {
                    value = rate;
                    return true;
                }
        }
        problem = ShowJsonValue(json) + " is not one of " + JoinRates();
        return false;
    }
    if (IsSentinelField(field)) {
        if (!json.isString()) {
            problem = ShowJsonValue(json) + " is not a one-character string, or \"\" for none";
            return false;
        }
        // Only "" means none: a written U+0000 is a character, and not one a reader takes.
        const QList<uint> codes = json.toString().toUcs4();
        if (codes.size() > 1) {
            problem = ShowJsonValue(json) + " is more than one character";
            return false;
        }
        const long long code = codes.isEmpty() ? 0 : static_cast<long long>(codes.front());
        if (!codes.isEmpty() && (code == 0 || !SentinelAllowed(code))) {
            problem = ShowJsonValue(json) + " (" + HexCode(code) +
                      ") is not a character from U+0020 to U+00FF other than U+007F";
            return false;
        }
        value = static_cast<int>(code);
        return true;
    }
    const auto [table, count] = NamedCodes(field);
    if (json.isString()) {
        const std::string name = json.toString().toStdString();
        for (int i = 0; i < count; ++i)
            if (name == table[i].Name) {
                value = table[i].Code;
                return true;
            }
    }
    problem = ShowJsonValue(json) + " is not one of ";
    for (int i = 0; i < count; ++i)
        problem += std::string(i ? ", " : "") + "\"" + table[i].Name + "\"";
    return false;
}

QJsonValue WriteSettingValue(SettingField field, std::optional<int> value) {
    if (!value || !SettingValueAllowed(field, *value))
        return QJsonValue::Null;
    if (IsBooleanField(field))
        return *value == TrueCode(field);
    if (field == SettingField::BaudRate)
        return *value;
    if (IsSentinelField(field))
        return *value == 0 ? QString() : QString(QChar(*value));
    const auto [table, count] = NamedCodes(field);
    for (int i = 0; i < count; ++i)
        if (table[i].Code == *value)
            return QString::fromLatin1(table[i].Name);
    return QJsonValue::Null;
}

std::string SettingValueText(SettingField field, std::optional<int> value) {
    const QJsonValue json = WriteSettingValue(field, value);
    if (json.isString() && !IsSentinelField(field))
        return json.toString().toStdString();
    if (value && json.isNull())
        return std::to_string(*value); // no file holds it; show what the reader said
    return ShowJsonValue(json);
}

std::string AllowedReaderValues(SettingField field) {
    if (IsBooleanField(field))
        return std::to_string(TrueCode(field)) + " (true), " + std::to_string(FalseCode(field)) +
               " (false)";
    if (IsSentinelField(field))
        return "0 (none), 32 to 255 but 127";
    if (field == SettingField::BaudRate)
        return JoinRates();
    const auto [table, count] = NamedCodes(field);
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(i ? ", " : "") + table[i].Name;
    return text;
}

std::string ShowJsonValue(const QJsonValue& value) {
    constexpr int MAX_SHOWN = 40;
    QString text =
        QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2); // drop the array's brackets
    QString shown;
    for (const char32_t code : text.toUcs4())
        shown +=
            Invisible(code) ? QString::fromStdString(HexCode(code)) : QString::fromUcs4(&code, 1);
    text = shown;
    if (text.size() > MAX_SHOWN)
        text = text.left(MAX_SHOWN - 3) + QStringLiteral("...");
    return text.toStdString();
}

std::string ShowKey(const std::string& key) {
    bool plain = !key.empty();
    for (unsigned char c : key)
        plain = plain && c > 0x20 && c < 0x7F && c != '"' && c != '\\';
    return plain ? key : ShowJsonValue(QString::fromStdString(key));
}
