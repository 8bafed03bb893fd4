/*
 * Builds the JSON objects the commands print. Both forms of ReaderJson pass through Identity, so
 * an open connection and a listed reader yield the same keys. ResultJson then adds the command's
 * outcome to such an object and fills the keys still absent, so that a script can rely on the
 * shape whatever happened. JsonText turns the finished object or array into text.
 */
#include "tools/cli/ResultJson.h"

#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"

#include <QJsonDocument>

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A difference's value as the file writes it ("auto", "\"%\"", "true", "null") as a JSON value.
QJsonValue ValueOf(const std::string& text) {
    // The brackets are needed because a JSON document must be an array or object here, not a bare
    // value. "true" becomes [true] and gives the boolean true. "auto" is not valid JSON inside the
    // brackets, so it falls through and is returned as a string, as is a text that parses to more
    // than one element.
    const QJsonDocument parsed =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"));
    if (parsed.isArray() && parsed.array().size() == 1)
        return parsed.array().at(0);
    return Q(text);
}

// Every key of the reader's, null where it does not apply: a COM port has no product ID, a HID
// interface no COM port or rate.
QJsonObject Identity(LinkKind kind, unsigned com, const std::string& path, int productId,
                     int baud) {
    QJsonObject reader;
    const bool serial = kind == Serial;
    reader["kind"] = serial ? "com" : "hid";
    // A com or rate of 0 means unknown and gives null, as does a product ID of 0 below.
    reader["port"] = serial && com != 0 ? QJsonValue(Q("COM" + std::to_string(com))) : QJsonValue();
    reader["path"] = Q(path);
    reader["baud_rate"] = serial && baud != 0 ? QJsonValue(baud) : QJsonValue();
    reader["product_id"] =
        !serial && productId != 0 ? QJsonValue(Q(UsbIdText(productId))) : QJsonValue();
    return reader;
}

} // namespace

QJsonObject ReaderJson(const ReaderConnection& connection) {
    const ReaderAddress& address = connection.Address();
    // The connection's node path is preferred; the address's own path stands in when there is
    // none.
    std::string path = connection.NodePath();
    if (path.empty())
        path = address.Path();
    return Identity(address.Kind, address.Com, path, connection.ProductId(), connection.Baud());
}

QJsonObject ReaderJson(const FoundReader& found) {
    // The rate counts only for a reader that answered; otherwise 0 is passed, which Identity shows
    // as null.
    return Identity(found.Address.Kind, found.Address.Com, found.Path, found.Address.ProductId,
                    found.Answers() ? found.Address.Baud : 0);
}

// The object is taken by value, so the caller's copy stays as it was.
QJsonObject ResultJson(QJsonObject reader, const CommandRow& command, const Outcome& outcome) {
    reader["command"] = command.Name;
    // Status decides first: with 0 the result is "ok" whatever Result says. Otherwise just two
    // words pass through, and any other Result is reported as "failed".
    std::string result = outcome.Status == 0               ? "ok"
                         : outcome.Result == "differs"     ? "differs"
                         : outcome.Result == "unreachable" ? "unreachable"
                                                           : "failed";
    reader["result"] = Q(result);
    reader["reason"] = result == "ok" ? QJsonValue() : QJsonValue(Q(outcome.Differences));
    // Covers a caller that passes an object without the full identity, even an empty one.
    for (const char* key : {"kind", "port", "path", "baud_rate", "product_id"})
        if (!reader.contains(key))
            reader[key] = QJsonValue();
    // Comes after the fixed keys, so a key of the same name in the outcome replaces the one set
    // above, and before the defaults below, which fill only what is still absent.
    for (auto it = outcome.Json.begin(); it != outcome.Json.end(); ++it)
        reader[it.key()] = it.value();
    // Every key of the command's is there, null (or false) where the command did not get so far.
    for (const ResultKey& key : command.Keys)
        if (!reader.contains(key.Key))
            reader[key.Key] = key.FalseIfMissing ? QJsonValue(false) : QJsonValue();
    return reader;
}

std::string UsageErrorJson(const CommandRow* command, const std::string& reason) {
    QJsonObject error;
    // A null command, when the usage error is not tied to one, becomes JSON null.
    error["command"] = command != nullptr ? QJsonValue(command->Name) : QJsonValue();
    error["result"] = "usage_error";
    error["reason"] = Q(reason);
    return JsonText(error);
}

int RefuseUsage(const CliOptions& options, const std::string& why) {
    Err(why);
    if (options.Json && options.MemberReportFd < 0)
        Out(UsageErrorJson(options.Command, why));
    return CLI_EXIT_USAGE;
}

QJsonObject SettingsJson(const ReaderSettings& settings) {
    // Goes through the settings file's own writer and parses its text back, so that keys and
    // values are spelled here just as in a file.
    QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReaderSettingsToJson(settings))).object();
    object.remove("format");
    object.remove("version");
    return object;
}

QJsonArray DifferencesJson(const std::vector<SettingDifference>& differences) {
    QJsonArray list;
    for (const SettingDifference& d : differences) {
        QJsonObject entry;
        entry["key"] = Q(d.Key);
        // Parsed back so that a number or boolean is printed as such and not as quoted text.
        entry["wanted"] = ValueOf(d.Wanted);
        entry["actual"] = ValueOf(d.Actual);
        list.append(entry);
    }
    return list;
}

std::string JsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

std::string JsonText(const QJsonArray& array) {
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}
