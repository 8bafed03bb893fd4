/*
 * Turns a reader settings file into ReaderSettings and back. Loading reads the bytes up to a size
 * limit, lets Qt parse them, then walks a separate list of where each key stands in the text,
 * since Qt's objects keep no positions, no file order and no repeated keys. Faults in the JSON are
 * told with line and column. The result is built in a local object and copied out only on success,
 * so a failed load leaves the caller's settings as they were. Saving builds the whole JSON text
 * first, then replaces the file through a temporary one and a rename.
 */
#include "settings/ReaderSettings.h"

#include "settings/JsonPlaces.h"
#include "settings/SettingJson.h"
#include "settings/SettingTable.h"

#include "protocol/ReaderFacts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char TRACKS_KEY[] = "tracks";
// Top level, a track in "tracks", a key in a track.
constexpr int DEEPEST_PLACE = 3;

// The keys a file may have, as an unknown key's message lists them.
std::string TopKeys() {
    return "format, version, " + TopLevelKeyNames(TRACKS_KEY);
}

// Top-level keys have a negative Track, so "track1.enabled" written at the top of a file is not
// found and counts as unknown. The pointer is into the shared key list and needs no freeing.
const SettingKey* TopSettingKey(const std::string& name) {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Track < 0 && name == key.Name)
            return &key;
    return nullptr;
}

// Compares the name inside the track object, "enabled", because key.Name would be
// "track2.enabled".
const SettingKey* TrackSettingKey(int track, const std::string& field) {
    for (const SettingKey& key : AllSettingKeys())
        if (key.Track == track && field == SettingFieldName(key.Field))
            return &key;
    return nullptr;
}

// At most three digits, so that std::stoi in KeyOfPath can neither throw nor overflow.
bool IsIndex(const std::string& part) {
    return !part.empty() && part.size() < 4 &&
           part.find_first_not_of("0123456789") == std::string::npos;
}

// The key a message names for a path: "read_mode", "track2", "track2.enabled".
std::string KeyOfPath(const std::vector<std::string>& path) {
    std::string key;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The index replaces what was gathered so far instead of being added: {"tracks", "1",
        // "enabled"} gives "tracks", then "track2", then "track2.enabled".
        if (i == 1 && path[0] == TRACKS_KEY && IsIndex(path[1])) {
            key = "track" + std::to_string(std::stoi(path[1]) + 1);
            continue;
        }
        if (i != 0)
            key += '.';
        key += ShowKey(path[i]);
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
        // Repeats are looked for first because the loops below fetch values by name, and Qt's
        // object has one value for both places. The message stands at the second place and names
        // the first.
        if (m_Places.Duplicate >= 0) {
            const JsonPlace& again = m_Places.Places[m_Places.Duplicate];
            const JsonPlace& first = m_Places.Places[m_Places.DuplicateOf];
            const TextPosition at = PositionInText(m_Text, first.KeyOffset);
            return Fail(again.KeyOffset, KeyOfPath(again.Path),
                        "named twice (first at " + std::to_string(at.Line) + ":" +
                            std::to_string(at.Column) + ")");
        }
        // Comes before the keys, so that a file of another kind or a newer version is told as
        // that, not blamed for its first unknown key.
        if (!ReadIdentity(top))
            return false;
        for (const JsonPlace& place : m_Places.Places) {
            // The list holds places of every depth. Members of tracks are left to ReadTracks,
            // which runs when the loop meets "tracks" itself.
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
                // An unknown key refuses the whole file, so a misspelt setting is not silently
                // left out.
                return Fail(place.KeyOffset, ShowKey(name),
                            "unknown key (the keys are " + TopKeys() + ")");
            }
        }
        return true;
    }

    const std::string& Error() const { return m_Error; }

private:
    // Returns false always, so that a check can end with "return Fail(...)". The text has the form
    // "file:line:column: key: message", without the key part when the key is empty.
    bool Fail(int offset, const std::string& key, const std::string& message) {
        const TextPosition at = PositionInText(m_Text, offset);
        m_Error = m_FileName + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) +
                  ": " + (key.empty() ? "" : key + ": ") + message;
        return false;
    }

    bool ReadIdentity(const QJsonObject& top) {
        const JsonPlace* format = FindJsonPlace(m_Places, {"format"});
        // A missing key has no place of its own, so the message points to where the top value
        // starts.
        if (!format)
            return Fail(m_Places.TopOffset, "format",
                        std::string("missing (a reader settings file has \"format\": \"") +
                            READER_SETTINGS_FORMAT + "\")");
        const QJsonValue formatValue = top.value(QStringLiteral("format"));
        // toString gives an empty string for a number, null or object, so a value of the wrong
        // type ends in this message as well.
        if (formatValue.toString() != QLatin1String(READER_SETTINGS_FORMAT))
            return Fail(format->ValueOffset, "format",
                        ShowJsonValue(formatValue) + " is not \"" + READER_SETTINGS_FORMAT + "\"");

        const std::string readable = std::to_string(READER_SETTINGS_VERSION);
        const JsonPlace* version = FindJsonPlace(m_Places, {"version"});
        if (!version)
            return Fail(m_Places.TopOffset, "version",
                        "missing (this program reads version " + readable + ")");
        const QJsonValue versionValue = top.value(QStringLiteral("version"));
        // Kept as a double so that nothing is rounded before the checks: 1.5 differs from its
        // floor, 1, and is refused, and a huge number is not cut to fit an int.
        const double number = versionValue.toDouble(0);
        const bool whole = versionValue.isDouble() && number == std::floor(number);
        // Tested before the general mismatch, so that a higher whole number is called newer, while
        // a fraction, a string or a lower number is called no version of this format.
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
        // Reached only for a value the key takes. A null arrives as an empty optional and is
        // stored too, which leaves the setting unset.
        SetSetting(out, key, setting);
        return true;
    }

    bool ReadTracks(const QJsonValue& value, const JsonPlace& place, ReaderSettings& out) {
        // The same as three null entries: no track setting is touched.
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
            // Places name an array entry by its index as text, so track 1 is {"tracks", "0"} here,
            // while KeyOfPath shows it as "track1".
            const std::vector<std::string> path = {TRACKS_KEY, std::to_string(track)};
            const JsonPlace* entry = FindJsonPlace(m_Places, path);
            const QJsonValue trackValue = tracks.at(track);
            if (trackValue.isNull())
                continue;
            // If the entry has no place of its own in the list, the message falls back to the
            // start of the array.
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
        // Walks the places rather than the object, so that the first fault in the text is the one
        // reported and its position is known.
        for (const JsonPlace& place : m_Places.Places) {
            // Takes the three-part paths whose first two parts match: for the third track,
            // {"tracks", "2", "enabled"} passes and {"tracks", "1", "enabled"} does not.
            if (place.Path.size() != 3 || place.Path[0] != path[0] || place.Path[1] != path[1])
                continue;
            const std::string& name = place.Path[2];
            const SettingKey* key = TrackSettingKey(track, name);
            if (!key)
                return Fail(place.KeyOffset, KeyOfPath(place.Path),
                            "unknown key (a track has " + TrackKeyNames() + ")");
            if (!ReadSetting(*key, object.value(TextOf(name)), place, out))
                return false;
        }
        return true;
    }

    // References, not copies: the text, the name and the places must outlive the Reader, as they
    // do in ParseReaderSettings.
    const std::string& m_Text;
    const std::string& m_FileName;
    const JsonPlaces& m_Places;
    std::string m_Error;
};

std::string TooLarge() {
    return "larger than a reader settings file can be (" +
           std::to_string(READER_SETTINGS_MAX_FILE_SIZE) + " bytes)";
}

std::string SystemText(int code) {
    return std::strerror(code);
}

// Writes all of `text` to `fd`; false with errno set when any part of it is not written.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so each round goes on from what is done. An
    // empty text writes nothing and succeeds.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal came before any byte was written; that is no failure, and the same part is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error leaves errno as it was, so a code is set
            // for the caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file at `path` with `text`, or leaves it as it was: the text goes to a new file
// in the same folder, reaches the disk, and only then takes the old file's name. A full disk or
// any other failed write is found before the rename, not after it.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& problem) {
    // Past a file-size limit (ulimit -f) a write would end the process by SIGXFSZ, leaving the
    // temporary file behind; ignored, the write fails with EFBIG, said and cleaned up as any
    // other failed write.
    static const bool ignoring = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)ignoring;
    struct stat old {};
    // stat follows links, so the type checked is that of the file a link names. Folders, pipes and
    // devices are refused, since the rename is meant to put a plain file in place of a plain file.
    const bool exists = stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        problem = S_ISDIR(old.st_mode) ? "it is a folder" : "it is not a regular file";
        return false;
    }
    // A link is followed, so that the file it names is replaced and the link stays.
    char resolved[PATH_MAX];
    const std::string target =
        exists && realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    // "conf/reader.json" gives the folder "conf/" and the name "reader.json"; a bare "reader.json"
    // gives "." and itself. The slash is kept so that "/reader.json" has the folder "/" and not an
    // empty one.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder + (slash == std::string::npos ? "/" : "") + "." + name + "." +
                    std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // O_EXCL makes open fail when the name is taken, so a file left by someone else is never
        // overwritten; the next attempt number is then tried, up to 100 of them.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  exists ? (old.st_mode & 07777) : 0666);
        // Only a taken name is worth another try; a missing folder or a lack of rights would fail
        // the same way each time.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        problem = SystemText(errno);
        return false;
    }
    // The old file's mode is kept (the umask may have narrowed it at creation).
    bool written =
        (!exists || fchmod(fd, old.st_mode & 07777) == 0) && WriteAll(fd, text) && fsync(fd) == 0;
    // Taken at once, because close and unlink may change errno. It is used only when something
    // failed.
    int code = errno;
    // close can report a write error that came late. It counts only if all went well before, so
    // that the first cause is the one told.
    if (close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    // A rename within one folder swaps the name in one step: whoever opens the target finds the
    // old text or the whole new one.
    if (written && rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        code = errno;
    }
    if (!written) {
        // Every failure after the temporary file was created passes here, so it is removed and the
        // target keeps its old content.
        unlink(temporary.c_str());
        problem = SystemText(code);
        return false;
    }
    // The new name reaches the disk with the folder.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file has already been replaced by now, so a folder that cannot be opened or synced does
    // not turn the result into a failure.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// What is wrong with the JSON where the parser stopped, in words a user of the file can act on.
std::string SyntaxErrorText(QJsonParseError::ParseError error) {
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return "',' or '}' expected after a value";
    case QJsonParseError::MissingNameSeparator:
        return "':' expected after a key";
    case QJsonParseError::UnterminatedArray:
        return "',' or ']' expected after a value";
    case QJsonParseError::MissingValueSeparator:
        return "',' expected between two values";
    case QJsonParseError::IllegalValue:
    case QJsonParseError::IllegalNumber:
        return "not a JSON value (text goes in double quotes)";
    case QJsonParseError::TerminationByNumber:
        return "the file ends inside a number";
    case QJsonParseError::IllegalEscapeSequence:
        return "a backslash that starts no escape JSON knows";
    case QJsonParseError::IllegalUTF8String:
        return "text that is not UTF-8";
    case QJsonParseError::UnterminatedString:
        return "text without its closing double quote";
    case QJsonParseError::MissingObject:
        return "a key in double quotes expected (a ',' just before '}'?)";
    case QJsonParseError::DeepNesting:
        return "nested too deeply";
    case QJsonParseError::DocumentTooLarge:
        return "too large";
    case QJsonParseError::GarbageAtEnd:
        return "more text after the end of the JSON object";
    // Codes without words of their own still give a usable message.
    default:
        return "not JSON here";
    }
}

} // namespace

bool ParseReaderSettings(const std::string& text, const std::string& fileName, ReaderSettings& out,
                         std::string& error) {
    // Checked here as well as in LoadReaderSettingsFile, since text can be passed in directly.
    // There is no position to give, so the message has only the file name.
    if (static_cast<long long>(text.size()) > READER_SETTINGS_MAX_FILE_SIZE) {
        error = fileName + ": " + TooLarge();
        return false;
    }
    QJsonParseError syntax;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(text), &syntax);
    if (syntax.error != QJsonParseError::NoError) {
        const TextPosition at = PositionInText(text, syntax.offset);
        error = fileName + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) +
                ": not valid JSON: " + SyntaxErrorText(syntax.error);
        return false;
    }
    // Comes after the syntax check, so the text searched for places is one Qt has already
    // accepted.
    const JsonPlaces places = LocateJsonPlaces(text, DEEPEST_PLACE);
    if (!document.isObject()) {
        const TextPosition at = PositionInText(text, places.TopOffset);
        error = fileName + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) +
                ": the file holds an array, where a reader settings file is one JSON object";
        return false;
    }
    // Starts afresh instead of from `out`, so a key the file does not name ends up with the
    // default and not with the caller's earlier value.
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
    // Opened without blocking, so that a pipe with no writer or a device refuses at once
    // rather than holding the caller until someone writes to it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error =
            path + ": cannot be read: " + (errno == EISDIR ? "it is a folder" : SystemText(errno));
        return false;
    }
    struct stat info {};
    std::string problem;
    // Asks the open descriptor, not the path, so that the file checked is the one read even if the
    // name changes hands in between. The size is checked here to refuse a large file before
    // reading any of it.
    if (fstat(fd, &info) != 0)
        problem = "cannot be read: " + SystemText(errno);
    else if (S_ISDIR(info.st_mode))
        problem = "cannot be read: it is a folder";
    else if (!S_ISREG(info.st_mode))
        problem = "cannot be read: it is not a regular file";
    else if (info.st_size > READER_SETTINGS_MAX_FILE_SIZE)
        problem = TooLarge();
    std::string bytes;
    // Read one byte past the limit, so that a file that grows while it is read is refused too.
    while (problem.empty() &&
           static_cast<long long>(bytes.size()) <= READER_SETTINGS_MAX_FILE_SIZE) {
        char buffer[4096];
        // The last block can carry the total past the limit by at most one buffer; the loop then
        // ends, so a growing file cannot fill the memory.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = "cannot be read: " + SystemText(errno);
        // Zero is the end of the file; a negative count has already set the problem.
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // Failed checks and failed reads come through here too, so the descriptor is closed once on
    // each path.
    close(fd);
    if (problem.empty() && static_cast<long long>(bytes.size()) > READER_SETTINGS_MAX_FILE_SIZE)
        problem = TooLarge();
    if (!problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    // The path serves as the file name, so messages from parsing begin as those from reading do.
    return ParseReaderSettings(bytes, path, out, error);
}

std::string ReaderSettingsToJson(const ReaderSettings& settings) {
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(READER_SETTINGS_FORMAT));
    top.insert(QStringLiteral("version"), READER_SETTINGS_VERSION);
    QJsonObject tracks[TRACK_COUNT];
    for (const SettingKey& key : AllSettingKeys()) {
        const QJsonValue value = WriteSettingValue(key.Field, GetSetting(settings, key));
        const QString name = QLatin1String(SettingFieldName(key.Field));
        // An unset track setting is written as null. At the top level the row decides: read_mode
        // is written as null, baud_rate is left out.
        if (key.Track >= 0)
            tracks[key.Track].insert(name, value);
        else if (SettingRowOf(key.Field).WrittenWhenNotThere || !value.isNull())
            top.insert(name, value);
    }
    // All three objects are written even when each value in them is null, because ReadTracks takes
    // an array of exactly three entries.
    top.insert(QLatin1String(TRACKS_KEY), QJsonArray{tracks[0], tracks[1], tracks[2]});
    return QJsonDocument(top).toJson(QJsonDocument::Indented).toStdString();
}

bool SaveReaderSettingsFile(const std::string& path, const ReaderSettings& settings,
                            std::string& error) {
    std::string problem;
    // The JSON is complete in memory before the file system is touched.
    if (!WriteWholeFile(path, ReaderSettingsToJson(settings), problem)) {
        error = path + ": cannot be written: " + problem;
        return false;
    }
    return true;
}
