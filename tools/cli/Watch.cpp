// watch: what a serial reader sends by itself, one swipe a line. A swipe is what arrives until
// the line has been quiet a moment; its tracks are the pieces between the CR/LF suffixes.
#include "tools/cli/CliCommands.h"
#include "tools/cli/ReaderConnection.h"
#include "tools/cli/StopSignals.h"

#include "platform/win32/text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A swipe ends once nothing more has come for this long; at 9600 bit/s three tracks take
// about a quarter of a second, in pieces.
constexpr auto SWIPE_QUIET = std::chrono::milliseconds(300);
constexpr auto POLL = std::chrono::milliseconds(20);
// How often the port is checked for having gone away (a line that hangs up gives no error the
// background reader passes on).
constexpr auto PRESENCE_CHECK = std::chrono::seconds(1);

std::vector<std::string> Tracks(const std::string& text) {
    std::vector<std::string> tracks;
    std::string piece;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!piece.empty())
                tracks.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        tracks.push_back(piece);
    return tracks;
}

// Control characters other than the suffixes are shown, not sent to the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void PrintSwipe(const std::string& text, bool json) {
    const std::vector<std::string> tracks = Tracks(text);
    if (json) {
        QJsonArray list;
        for (const std::string& track : tracks)
            list.append(QString::fromStdString(track));
        QJsonObject swipe;
        swipe["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        swipe["tracks"] = list;
        swipe["text"] = QString::fromStdString(text);
        std::printf("%s\n", QJsonDocument(swipe).toJson(QJsonDocument::Compact).constData());
    } else {
        std::string line;
        for (const std::string& track : tracks)
            line += (line.empty() ? "" : "  ") + Printable(track);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int WatchCards(ReaderConnection& connection, bool json) {
    std::fprintf(stderr, "watching %s for cards; Ctrl-C ends\n", connection.Describe().c_str());

    CReaderLink& link = connection.Link();
    link.EmptyReceivedText();
    std::string swipe;
    auto last = std::chrono::steady_clock::now();
    auto checked = last;
    while (StopSignalCaught() == 0) {
        std::this_thread::sleep_for(POLL);
        const CString arrived = link.TakeReceivedText();
        const auto now = std::chrono::steady_clock::now();
        if (!arrived.IsEmpty()) {
            // The link gives one UTF-16 unit per received byte.
            for (int i = 0; i < arrived.GetLength(); ++i)
                swipe += static_cast<char>(arrived.GetAt(i) & 0xFF);
            last = now;
        } else if (!swipe.empty() && now - last >= SWIPE_QUIET) {
            PrintSwipe(swipe, json);
            swipe.clear();
        }
        if (now - checked >= PRESENCE_CHECK) {
            checked = now;
            if (!connection.StillThere()) {
                if (!swipe.empty())
                    PrintSwipe(swipe, json);
                std::fprintf(stderr,
                             "stripewright-cli: %s has gone (the reader unplugged, or its "
                             "virtual reader stopped); watch ends\n",
                             connection.Describe().c_str());
                return CLI_EXIT_READER;
            }
        }
    }
    if (!swipe.empty())
        PrintSwipe(swipe, json);
    return CLI_EXIT_OK;
}
