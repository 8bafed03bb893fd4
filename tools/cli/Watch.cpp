// watch: what a serial reader sends by itself, one swipe a line. Where a swipe ends is read from
// the reader's package format (SwipeSplitter); what the format cannot tell ends once the line has
// been quiet a moment. A swipe's line shows the pieces between the CR/LF suffixes; its JSON object
// the tracks SwipeSplitter tells apart. Card numbers are masked unless asked for whole.
#include "tools/cli/CardNumbers.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/ReaderConnection.h"
#include "tools/cli/SettingsReport.h"
#include "tools/cli/StopSignals.h"
#include "tools/cli/SwipeSplitter.h"

#include "platform/win32/text.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A swipe the package format does not end ends once nothing more has come for this long; at
// 9600 bit/s three tracks take about a quarter of a second, in pieces.
constexpr auto SWIPE_QUIET = std::chrono::milliseconds(300);
constexpr auto POLL = std::chrono::milliseconds(20);
// How often the port is checked for having gone away (a line that hangs up gives no error the
// background reader passes on).
constexpr auto PRESENCE_CHECK = std::chrono::seconds(1);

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

// A swipe as one line: its pieces between the suffixes as text, or a JSON object with its
// tracks keyed by their numbers.
void PrintSwipe(const std::string& swipe, const SwipeSplitter& splitter, const WatchShow& show) {
    auto shown = [&show](const std::string& text) {
        return show.CardNumbers ? text : MaskCardNumbers(text);
    };
    if (show.Json) {
        QJsonObject tracks;
        for (const SwipeTrack& track : splitter.TracksOf(swipe))
            tracks[QString::number(track.Number)] = QString::fromStdString(shown(track.Text));
        QJsonObject line;
        line["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        line["tracks"] = tracks;
        line["text"] = QString::fromStdString(shown(swipe));
        Out(QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n");
    } else {
        std::string line;
        for (const std::string& piece : PiecesBetweenSuffixes(swipe))
            line += (line.empty() ? "" : "  ") + Printable(shown(piece));
        Out(line + "\n");
    }
}

} // namespace

int WatchCards(ReaderConnection& connection, const WatchShow& show) {
    // Read before watching starts; card data around the answers stays in the received text.
    CReaderLink& link = connection.Link();
    link.EmptyReceivedText();
    const SettingsRead read = ReadSettingsOf(connection);
    if (const int signal = StopSignalCaught()) {
        Err(connection.Describe() + ": stopped by " + StopSignalName(signal) +
            " before watching began");
        return CLI_EXIT_OK;
    }
    SwipeSplitter splitter(read.Read ? read.Settings.Tracks
                                     : std::array<TrackSettings, TRACK_COUNT>{});

    Beside("watching " + connection.Describe() + " for cards; Ctrl-C ends\n");
    if (!splitter.Splits())
        Err((read.Read ? std::string("the reader's package format does not show where a swipe ends")
                       : "cannot read the reader's package format: " + read.Error) +
            "; a swipe ends once the line has been quiet " +
            std::to_string(static_cast<int>(SWIPE_QUIET.count())) +
            " ms, so swipes closer together come out as one");

    auto last = std::chrono::steady_clock::now();
    auto checked = last;
    while (StopSignalCaught() == 0) {
        std::this_thread::sleep_for(POLL);
        const CString arrived = link.TakeReceivedText();
        const auto now = std::chrono::steady_clock::now();
        if (!arrived.IsEmpty()) {
            // The link gives one UTF-16 unit per received byte.
            std::string bytes;
            for (int i = 0; i < arrived.GetLength(); ++i)
                bytes += static_cast<char>(arrived.GetAt(i) & 0xFF);
            for (const std::string& swipe : splitter.Add(bytes))
                PrintSwipe(swipe, splitter, show);
            last = now;
        } else if (!splitter.Pending().empty() && now - last >= SWIPE_QUIET) {
            PrintSwipe(splitter.TakePending(), splitter, show);
        }
        if (now - checked >= PRESENCE_CHECK) {
            checked = now;
            if (!connection.StillThere()) {
                if (!splitter.Pending().empty())
                    PrintSwipe(splitter.TakePending(), splitter, show);
                Err(connection.Describe() +
                    " has gone (the reader unplugged, or its virtual reader stopped); watch ends");
                return CLI_EXIT_READER;
            }
        }
    }
    if (!splitter.Pending().empty())
        PrintSwipe(splitter.TakePending(), splitter, show);
    return CLI_EXIT_OK;
}
