#include "settings/ReaderSettings.h"

#include "settings/JsonPlaces.h"
#include "settings/SettingKeys.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QString>

#include <cmath>

namespace {

constexpr char TRACKS_KEY[] = "tracks";
constexpr int TRACK_COUNT = 3;
// Top level, a track in "tracks", a key in a track.
constexpr int DEEPEST_PLACE = 3;

const char* const TOP_KEYS = "format, version, output_interface, read_mode, data_error_output, "
                             "tracks, baud_rate";
const char* const TRACK_KEYS = "start_sentinel, end_sentinel, suffix_cr, suffix_lf, enabled";

const SettingKey* TopSettingKey(const std::string& name) {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Track < 0 && name == key.Name)
            return &key;
    return nullptr;
}

const SettingKey* TrackSettingKey(int track, const std::string& field) {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Track == track && field == SettingFieldName(key.Field))
            return &key;
    return nullptr;
}

bool IsIndex(const std::string& part) {
    return !part.empty() && part.size() < 4 &&
           part.find_first_not_of("0123456789") == std::string::npos;
}

// The key a message names for a path: "read_mode", "track2", "track2.enabled".
std::string KeyOfPath(const std::vector<std::string>& path) {
    std::string key;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i == 1 && path[0] == TRACKS_KEY && IsIndex(path[1])) {
            key = "track" + std::to_string(std::stoi(path[1]) + 1);
            continue;
        }
        key += (i ? "." : "") + ShowKey(path[i]);
    }
    return key;
}

QString TextOf(const std::string& text) {
    return QString::fromStdString(text);
}

// Checks a document Qt has read and the places of its members; the first fault wins, in the
// order a person fixes them: what the file is, then its keys from top to bottom.
class Reader {
public:
    Reader(const std::string& text, const std::string& fileName, const JsonPlaces& places)
        : m_Text(text), m_FileName(fileName), m_Places(places) {}

    bool Read(const QJsonObject& top, ReaderSettings& out) {
        if (m_Places.Duplicate >= 0) {
            const JsonPlace& again = m_Places.Places[m_Places.Duplicate];
            const JsonPlace& first = m_Places.Places[m_Places.DuplicateOf];
            const TextPosition at = PositionInText(m_Text, first.KeyOffset);
            return Fail(again.KeyOffset, KeyOfPath(again.Path),
                        "named twice (first at " + std::to_string(at.Line) + ":" +
                            std::to_string(at.Column) + ")");
        }
        if (!ReadIdentity(top))
            return false;
        for (const JsonPlace& place : m_Places.Places) {
            if (place.Path.size() != 1)
                continue;
            const std::string& name = place.Path[0];
            const QJsonValue value = top.value(TextOf(name));
            if (name == "format" || name == "version")
                continue;
            if (name == TRACKS_KEY) {
                if (!ReadTracks(value, place, out))
                    return false;
            } else if (const SettingKey* key = TopSettingKey(name)) {
                if (!ReadSetting(*key, value, place, out))
                    return false;
            } else {
                return Fail(place.KeyOffset, ShowKey(name),
                            std::string("unknown key (the keys are ") + TOP_KEYS + ")");
            }
        }
        return true;
    }

    const std::string& Error() const { return m_Error; }

private:
    bool Fail(int offset, const std::string& key, const std::string& message) {
        const TextPosition at = PositionInText(m_Text, offset);
        m_Error = m_FileName + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) +
                  ": " + (key.empty() ? "" : key + ": ") + message;
        return false;
    }

    bool ReadIdentity(const QJsonObject& top) {
        const JsonPlace* format = FindJsonPlace(m_Places, {"format"});
        if (!format)
            return Fail(m_Places.TopOffset, "format",
                        std::string("missing (a reader settings file has \"format\": \"") +
                            READER_SETTINGS_FORMAT + "\")");
        const QJsonValue formatValue = top.value(QStringLiteral("format"));
        if (formatValue.toString() != QLatin1String(READER_SETTINGS_FORMAT))
            return Fail(format->ValueOffset, "format",
                        ShowJsonValue(formatValue) + " is not \"" + READER_SETTINGS_FORMAT + "\"");

        const std::string readable = std::to_string(READER_SETTINGS_VERSION);
        const JsonPlace* version = FindJsonPlace(m_Places, {"version"});
        if (!version)
            return Fail(m_Places.TopOffset, "version",
                        "missing (this program reads version " + readable + ")");
        const QJsonValue versionValue = top.value(QStringLiteral("version"));
        const double number = versionValue.toDouble(0);
        const bool whole = versionValue.isDouble() && number == std::floor(number);
        if (whole && number > READER_SETTINGS_VERSION)
            return Fail(version->ValueOffset, "version",
                        "version " + ShowJsonValue(versionValue) +
                            " is newer than this program reads (" + readable + ")");
        if (!whole || number != READER_SETTINGS_VERSION)
            return Fail(version->ValueOffset, "version",
                        ShowJsonValue(versionValue) + " is not a version of this format (" +
                            readable + ")");
        return true;
    }

    bool ReadSetting(const SettingKey& key, const QJsonValue& value, const JsonPlace& place,
                     ReaderSettings& out) {
        std::optional<int> setting;
        std::string problem;
        if (!ReadSettingValue(key.Field, value, setting, problem))
            return Fail(place.ValueOffset, key.Name, problem);
        SetSetting(out, key, setting);
        return true;
    }

    bool ReadTracks(const QJsonValue& value, const JsonPlace& place, ReaderSettings& out) {
        if (value.isNull())
            return true;
        if (!value.isArray())
            return Fail(place.ValueOffset, TRACKS_KEY,
                        ShowJsonValue(value) + " is not an array of 3 tracks");
        const QJsonArray tracks = value.toArray();
        if (tracks.size() != TRACK_COUNT)
            return Fail(place.ValueOffset, TRACKS_KEY,
                        "has " + std::to_string(tracks.size()) +
                            " entries, not 3 (track 1 to track 3, null for one left as it is)");
        for (int track = 0; track < TRACK_COUNT; ++track) {
            const std::vector<std::string> path = {TRACKS_KEY, std::to_string(track)};
            const JsonPlace* entry = FindJsonPlace(m_Places, path);
            const QJsonValue trackValue = tracks.at(track);
            if (trackValue.isNull())
                continue;
            if (!trackValue.isObject())
                return Fail(entry ? entry->ValueOffset : place.ValueOffset, KeyOfPath(path),
                            ShowJsonValue(trackValue) + " is not an object or null");
            if (!ReadTrack(track, trackValue.toObject(), path, out))
                return false;
        }
        return true;
    }

    bool ReadTrack(int track, const QJsonObject& object, const std::vector<std::string>& path,
                   ReaderSettings& out) {
        for (const JsonPlace& place : m_Places.Places) {
            if (place.Path.size() != 3 || place.Path[0] != path[0] || place.Path[1] != path[1])
                continue;
            const std::string& name = place.Path[2];
            const SettingKey* key = TrackSettingKey(track, name);
            if (!key)
                return Fail(place.KeyOffset, KeyOfPath(place.Path),
                            std::string("unknown key (a track has ") + TRACK_KEYS + ")");
            if (!ReadSetting(*key, object.value(TextOf(name)), place, out))
                return false;
        }
        return true;
    }

    const std::string& m_Text;
    const std::string& m_FileName;
    const JsonPlaces& m_Places;
    std::string m_Error;
};

QString PathName(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string TooLarge(const std::string& name) {
    return name + ": larger than a reader settings file can be (" +
           std::to_string(READER_SETTINGS_MAX_FILE_SIZE) + " bytes)";
}

} // namespace

bool ParseReaderSettings(const std::string& text, const std::string& fileName, ReaderSettings& out,
                         std::string& error) {
    if (static_cast<long long>(text.size()) > READER_SETTINGS_MAX_FILE_SIZE) {
        error = TooLarge(fileName);
        return false;
    }
    QJsonParseError syntax;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(text), &syntax);
    if (syntax.error != QJsonParseError::NoError) {
        const TextPosition at = PositionInText(text, syntax.offset);
        error = fileName + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) +
                ": not valid JSON: " + syntax.errorString().toStdString();
        return false;
    }
    const JsonPlaces places = LocateJsonPlaces(text, DEEPEST_PLACE);
    if (!document.isObject()) {
        const TextPosition at = PositionInText(text, places.TopOffset);
        error = fileName + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) +
                ": the file holds an array, where a reader settings file is one JSON object";
        return false;
    }
    ReaderSettings settings;
    Reader reader(text, fileName, places);
    if (!reader.Read(document.object(), settings)) {
        error = reader.Error();
        return false;
    }
    out = settings;
    return true;
}

bool LoadReaderSettingsFile(const std::string& path, ReaderSettings& out, std::string& error) {
    QFile file(PathName(path));
    if (QFileInfo(file).isDir()) {
        error = path + ": cannot be read: it is a folder";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + ": cannot be read: " + file.errorString().toStdString();
        return false;
    }
    if (file.size() > READER_SETTINGS_MAX_FILE_SIZE) {
        error = TooLarge(path);
        return false;
    }
    // Read one byte past the limit, so that a file whose size the system does not know (a
    // pipe) is refused as well, without reading all of it.
    const QByteArray bytes = file.read(READER_SETTINGS_MAX_FILE_SIZE + 1);
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        error = path + ": cannot be read: " + file.errorString().toStdString();
        return false;
    }
    return ParseReaderSettings(bytes.toStdString(), path, out, error);
}

std::string ReaderSettingsToJson(const ReaderSettings& settings) {
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(READER_SETTINGS_FORMAT));
    top.insert(QStringLiteral("version"), READER_SETTINGS_VERSION);
    QJsonObject tracks[TRACK_COUNT];
    for (const SettingKey& key : AllSettingKeys()) {
        const QJsonValue value = WriteSettingValue(key.Field, GetSetting(settings, key));
        const QString name = QLatin1String(SettingFieldName(key.Field));
        if (key.Track >= 0)
            tracks[key.Track].insert(name, value);
        else if (key.Field != SettingField::BaudRate || !value.isNull())
            top.insert(name, value);
    }
    top.insert(QLatin1String(TRACKS_KEY), QJsonArray{tracks[0], tracks[1], tracks[2]});
    return QJsonDocument(top).toJson(QJsonDocument::Indented).toStdString();
}

bool SaveReaderSettingsFile(const std::string& path, const ReaderSettings& settings,
                            std::string& error) {
    QSaveFile file(PathName(path));
    const std::string text = ReaderSettingsToJson(settings);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        error = path + ": cannot be written: " + file.errorString().toStdString();
        return false;
    }
    return true;
}
