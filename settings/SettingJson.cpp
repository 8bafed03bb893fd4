/*
 * Converts one setting at a time between the code a reader uses and the JSON value a file holds,
 * and words the reason when a value is refused. In both directions the Kind of the field's row
 * picks the conversion, and JSON null stands for a setting that is not there. A failed read leaves
 * `value` as it was and sets `problem` without the key, which the caller puts in front. Values
 * quoted in those messages go through ShowJsonValue, which keeps them short and makes hidden
 * characters visible.
 */
#include "settings/SettingJson.h"

#include "protocol/ReaderFacts.h"
#include "settings/SettingTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <cstdio>

namespace {

// Characters a terminal shows as nothing, or not at all: written as U+XXXX in messages.
bool Invisible(char32_t code) {
    // Space separators are not in the list, so an ordinary space is shown as it is.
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

std::string HexCode(long long code) {
    // Pads to four digits: 0x25 gives U+0025, and 0x1F600 gives U+1F600.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04llX", code);
    return text;
}

bool ReadSentinel(const QJsonValue& json, std::optional<int>& value, std::string& problem) {
    if (!json.isString()) {
        problem = ShowJsonValue(json) + " is not a one-character string, or \"\" for none";
        return false;
    }
    // Only "" means none: a written U+0000 is a character, and not one a reader takes.
    const QList<uint> codes = json.toString().toUcs4();
    // Counts code points rather than UTF-16 units, so an emoji stored as a surrogate pair is one
    // character and goes on to the range check. A letter followed by a separate combining accent
    // is two.
    if (codes.size() > 1) {
        problem = ShowJsonValue(json) + " is more than one character";
        return false;
    }
    const long long code = codes.isEmpty() ? NO_SENTINEL : static_cast<long long>(codes.front());
    // The comparison with NO_SENTINEL keeps a written character of that code from being stored as
    // "none".
    if (!codes.isEmpty() && (code == NO_SENTINEL || !SentinelCodeAllowed(code))) {
        problem = ShowJsonValue(json) + " (" + HexCode(code) + ") is not a character from " +
                  HexCode(SENTINEL_FIRST) + " to " + HexCode(SENTINEL_LAST) + " other than " +
                  HexCode(SENTINEL_EXCLUDED);
        return false;
    }
    value = static_cast<int>(code);
    return true;
}

} // namespace

bool ReadSettingValue(SettingField field, const QJsonValue& json, std::optional<int>& value,
                      std::string& problem) {
    if (json.isNull()) {
        value.reset();
        return true;
    }
    const SettingRow& row = SettingRowOf(field);
    switch (row.Kind) {
    case SettingKind::Boolean:
        if (!json.isBool()) {
            problem = ShowJsonValue(json) + " is not true or false";
            return false;
        }
        value = json.toBool() ? row.TrueCode : row.FalseCode;
        return true;
    case SettingKind::BaudRate:
        if (json.isDouble()) {
            const double number = json.toDouble();
            // JSON numbers are doubles and the match is exact: 1.92e4 is taken as 19200, but
            // 19200.5 and the string "19200" are refused.
            for (int rate : READER_BAUD_RATES)
                if (number == rate) {
                    value = rate;
                    return true;
                }
        }
        problem = ShowJsonValue(json) + " is not one of " + AllowedReaderValues(field);
        return false;
    case SettingKind::Sentinel:
        return ReadSentinel(json, value, problem);
    case SettingKind::Named:
        break;
    }
    // Named fields leave the switch and continue here. A value that is no string, or a word not in
    // the table, falls through to the message listing the accepted words.
    if (json.isString()) {
        const std::string word = json.toString().toStdString();
        for (const ReaderCodeName& name : row.Names)
            if (word == name.Key) {
                value = name.Code;
                return true;
            }
    }
    problem = ShowJsonValue(json) + " is not one of ";
    for (std::size_t i = 0; i < row.Names.size(); ++i)
        problem += std::string(i ? ", " : "") + "\"" + row.Names[i].Key + "\"";
    return false;
}

QJsonValue WriteSettingValue(SettingField field, std::optional<int> value) {
    // An unset value and a code the field does not allow both become null, so SettingValueText has
    // to look at `value` again to tell them apart.
    if (!value || !SettingValueAllowed(field, *value))
        return QJsonValue::Null;
    const SettingRow& row = SettingRowOf(field);
    switch (row.Kind) {
    case SettingKind::Boolean:
        return *value == row.TrueCode;
    case SettingKind::BaudRate:
        return *value;
    case SettingKind::Sentinel:
        // An empty QString still makes a JSON string, "", which stays distinct from null.
        return *value == NO_SENTINEL ? QString() : QString(QChar(*value));
    case SettingKind::Named:
        break;
    }
    for (const ReaderCodeName& name : row.Names)
        if (name.Code == *value)
            return QString::fromLatin1(name.Key);
    return QJsonValue::Null;
}

std::string SettingValueText(SettingField field, std::optional<int> value) {
    const QJsonValue json = WriteSettingValue(field, value);
    // Named words are shown bare, as in auto. Sentinels keep their quotes, so that none appears as
    // "" and a space can be seen.
    if (json.isString() && SettingRowOf(field).Kind != SettingKind::Sentinel)
        return json.toString().toStdString();
    if (value && json.isNull())
        return std::to_string(*value); // no file holds it; show what the reader said
    return ShowJsonValue(json);
}

std::string ShowJsonValue(const QJsonValue& value) {
    constexpr int MAX_SHOWN = 40;
    // QJsonDocument holds an array or object, so the value is wrapped in an array to be written.
    QString text =
        QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2); // drop the array's brackets
    QString shown;
    // A zero-width space, for example, comes out as U+200B.
    for (const char32_t code : text.toUcs4())
        shown +=
            Invisible(code) ? QString::fromStdString(HexCode(code)) : QString::fromUcs4(&code, 1);
    text = shown;
    // Cut after the replacement, so the limit covers the expanded text: beyond 40 units, the first
    // 37 and three dots remain.
    if (text.size() > MAX_SHOWN)
        text = text.left(MAX_SHOWN - 3) + QStringLiteral("...");
    return text.toStdString();
}

std::string ShowKey(const std::string& key) {
    // An empty key is not plain and is shown as "", so the message does not start with a bare
    // colon.
    bool plain = !key.empty();
    for (unsigned char c : key)
        plain = plain && c > 0x20 && c < 0x7F && c != '"' && c != '\\';
    return plain ? key : ShowJsonValue(QString::fromStdString(key));
}
