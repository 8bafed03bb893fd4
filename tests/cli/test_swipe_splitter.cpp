// Where watch ends a swipe: the bytes the virtual reader's model formats for a run of swipes,
// split by the package format as the reader reports it.
#include "tools/cli/SwipeSplitter.h"

#include "protocol/Answers.h"
#include "settings/ReaderSettings.h"
#include "sim/DeviceModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using t830sim::Track;
using Format = std::array<t830sim::TrackFormat, 3>;

// The package format as watch gets it: the configuration answer's data, decoded and read as
// settings.
std::array<TrackSettings, 3> Reported(const t830sim::Config& config) {
    // The settings go through the 14-byte configuration record and back, so the splitter works
    // from what an answer can carry and not from the model's own struct. The data error output is
    // handed over separately, beside the decoded record.
    const std::array<std::uint8_t, 14> data = config.record();
    ConfigurationRecord record;
    EXPECT_TRUE(DecodeConfiguration(data.data(), static_cast<int>(data.size()), record));
    std::vector<std::string> problems;
    return SettingsFromReader(record, config.data_error_output, problems).Tracks;
}

// Builds a swipe without sentinels or suffixes, which the model adds when it formats the tracks.
// The number 10 + n keeps two digits for n from 0 to 89, so cards differ in content but not in
// length: Card(0, ...) has 4111111111111010 on track 2, Card(3, ...) has 4111111111111013.
t830sim::Swipe Card(int n, bool track1, bool track2, bool track3) {
    const std::string nn = std::to_string(10 + n);
    return {track1 ? Track::present("B41111111111110" + nn + "^CARD^25121") : Track{},
            track2 ? Track::present("41111111111110" + nn + "=25121") : Track{},
            track3 ? Track::present("99" + nn + "=1") : Track{}};
}

TEST(SwipeSplitter, EndsEachSwipeWhereThePackageFormatShows) {
    const Format usual{{{'%', '?', 3, 1}, {';', '?', 3, 1}, {'+', '?', 3, 1}}};
    // Tracks 2 and 3 both start with ';' here, so the start sentinel alone can't tell which of
    // them has begun.
    const Format sameStart23{{{'%', '?', 3, 1}, {';', '?', 3, 1}, {';', '?', 3, 1}}};
    // Track 3 is switched off by its last field, so a swipe is complete at track 2's '?'. That is
    // why noTrack3 ends at once under this format, while under the usual one it has to wait for
    // the next swipe.
    const Format endOnly{{{'%', '?', 0, 1}, {';', '?', 0, 1}, {'+', '?', 0, 0}}};
    // Zero sentinels leave the suffix as the only mark of a track's end, and each track has a
    // different suffix code.
    const Format suffixOnly{{{0, 0, 1, 1}, {0, 0, 2, 1}, {0, 0, 3, 1}}};
    // Tracks 1 and 2 have neither end sentinel nor suffix, so nothing shows where they stop and
    // Splits() has to be false.
    const Format unmarked{{{'%', 0, 0, 1}, {';', 0, 0, 1}, {'+', '?', 3, 1}}};
    const Format oddSuffix{{{'%', '?', 4, 1}, {';', '?', 3, 1}, {'+', '?', 3, 1}}};
    const t830sim::Swipe full = Card(0, true, true, true);
    const t830sim::Swipe noTrack3 = Card(1, true, true, false);
    const t830sim::Swipe onlyTrack2 = Card(2, false, true, false);
    const t830sim::Swipe noTrack2 = Card(3, true, false, true);
    // An unreadable track is not a missing one: the case that uses this card expects the swipe to
    // end after its own last track, like a full one.
    t830sim::Swipe unreadable2 = Card(4, true, true, true);
    unreadable2[1] = Track::unreadable();
    const struct {
        const char* what;
        Format format;
        std::vector<t830sim::Swipe> cards;
        std::size_t ended; // the first this many swipes end; the rest stays pending
        bool splits;
        std::string before; // bytes ahead of the first swipe
    } cases[] = {
        {"each ends after the last track", usual, {full, unreadable2, full}, 3, true, ""},
        {"a missing last track ends at the next swipe",
         usual,
         {noTrack3, noTrack3, noTrack3},
         2,
         true,
         ""},
        {"a swipe that starts at track 2", usual, {full, onlyTrack2, full}, 3, true, ""},
        {"tracks 2 and 3 alike, track 2 missing", sameStart23, {noTrack2, full, full}, 3, true, ""},
        {"end sentinels without suffixes", endOnly, {full, noTrack3, full}, 3, true, ""},
        {"suffixes without sentinels", suffixOnly, {full, full}, 2, true, ""},
        {"tracks that end in nothing", unmarked, {full, full}, 0, false, ""},
        {"a suffix no file holds", oddSuffix, {full, full}, 0, false, ""},
        {"bytes the format does not explain", usual, {full, full}, 0, true, "X"},
    };
    for (const auto& c : cases) {
        t830sim::DeviceModel model("test");
        t830sim::Config config = model.config();
        config.tracks = c.format;
        model.set_config(config);
        std::vector<std::string> swipes;
        std::string all = c.before;
        for (const t830sim::Swipe& card : c.cards) {
            // The expected swipes are the model's own output, kept one by one before they are
            // joined, so the test needs no handwritten bytes for each format.
            const t830sim::Bytes bytes = model.format_tracks(card);
            swipes.emplace_back(bytes.begin(), bytes.end());
            all += swipes.back();
        }
        // The first c.ended swipes must come out whole and in order. For three cards without track
        // 3 that is two, because only a following swipe shows that the one before is over.
        std::vector<std::string> wanted(swipes.begin(), swipes.begin() + c.ended);
        // Whatever did not end must still be held, byte for byte. In the case with "X" in front,
        // nothing ends and the pending text is "X" plus both swipes.
        std::string pending = c.before;
        for (std::size_t i = c.ended; i < swipes.size(); ++i)
            pending += swipes[i];
        // However the bytes come in pieces.
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, all.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            // A new splitter for each piece size, so no bytes held from the previous round can
            // leak into this one.
            SwipeSplitter splitter(Reported(config));
            EXPECT_EQ(splitter.Splits(), c.splits);
            std::vector<std::string> ended;
            // The last piece may be shorter, as substr stops at the end of the text. With piece
            // equal to all.size(), a single Add must return several swipes; with 1, sentinels and
            // suffixes arrive split from their data.
            for (std::size_t at = 0; at < all.size(); at += piece)
                for (std::string& swipe : splitter.Add(all.substr(at, piece)))
                    ended.push_back(swipe);
            EXPECT_EQ(ended, wanted);
            EXPECT_EQ(splitter.Pending(), pending);
            // TakePending hands over the same text as Pending and also empties it, so the order of
            // these three checks matters.
            EXPECT_EQ(splitter.TakePending(), pending);
            EXPECT_EQ(splitter.Pending(), "");
        }
    }
}

TEST(SwipeSplitter, StartsAfreshAfterWhatQuietEnded) {
    // A swipe cut short (the line quiet in its last track) leaves no trace on the next one.
    t830sim::DeviceModel model("test");
    const t830sim::Bytes bytes = model.format_tracks(Card(0, true, true, true));
    const std::string swipe(bytes.begin(), bytes.end());
    // Four bytes off the end take the two suffix bytes, the '?' and the last digit, leaving track
    // 3 open as "+9910=".
    const std::string cut = swipe.substr(0, swipe.size() - 4);
    SwipeSplitter splitter(Reported(model.config()));
    EXPECT_TRUE(splitter.Add(cut).empty());
    // This call stands for the quiet line. Without it the cut bytes would still be held and would
    // run into the next swipe.
    EXPECT_EQ(splitter.TakePending(), cut);
    EXPECT_EQ(splitter.Add(swipe), std::vector<std::string>{swipe});
    EXPECT_EQ(splitter.Pending(), "");
}

// Which track each piece of a swipe is, for watch --json: by the format's start sentinels and
// ends where it tells them, else by place among the CR/LF pieces.
TEST(SwipeSplitter, NumbersEachTrackByTheFormatElseByPlace) {
    const Format usual{{{'%', '?', 3, 1}, {';', '?', 3, 1}, {'+', '?', 3, 1}}};
    const Format endOnly{{{'%', '?', 0, 1}, {';', '?', 0, 1}, {'+', '?', 0, 0}}};
    // The pieces expected from Card(0, ...): sentinels stay in the text, the suffix does not.
    const std::string t1 = "%B4111111111111010^CARD^25121?", t2 = ";4111111111111010=25121?",
                      t3 = "+9910=1?";
    using Tracks = std::vector<std::pair<int, std::string>>;
    const struct {
        const char* what;
        std::optional<Format> format; // none: the format is not known
        t830sim::Swipe card;
        std::size_t cut; // bytes left off the swipe's end
        std::string before;
        Tracks tracks;
    } cases[] = {
        {"every track", usual, Card(0, true, true, true), 0, "", {{1, t1}, {2, t2}, {3, t3}}},
        {"track 2 alone", usual, Card(0, false, true, false), 0, "", {{2, t2}}},
        {"no track 2", usual, Card(0, true, false, true), 0, "", {{1, t1}, {3, t3}}},
        {"end sentinels without suffixes",
         endOnly,
         Card(0, true, true, true),
         0,
         "",
         {{1, t1}, {2, t2}}},
        {"cut short in track 2",
         usual,
         Card(0, true, true, false),
         4,
         "",
         {{1, t1}, {2, t2.substr(0, t2.size() - 2)}}},
        {"format unknown: by place",
         std::nullopt,
         Card(0, false, true, true),
         0,
         "",
         {{1, t2}, {2, t3}}},
        {"bytes the format does not explain: by place",
         usual,
         Card(0, false, true, true),
         0,
         "X",
         {{1, "X" + t2}, {2, t3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t830sim::DeviceModel model("test");
        t830sim::Config config = model.config();
        // Without a format the model keeps its default one and still sends sentinels, but the
        // splitter is given empty settings and must count pieces. Tracks 2 and 3 then come out as
        // numbers 1 and 2.
        if (c.format)
            config.tracks = *c.format;
        model.set_config(config);
        const t830sim::Bytes bytes = model.format_tracks(c.card);
        // The cut is taken from the formatted bytes, suffix included. A cut of 4 in track 2
        // therefore shortens the expected text, which has no suffix, by only 2.
        const std::string swipe = c.before + std::string(bytes.begin(), bytes.end() - c.cut);
        const SwipeSplitter splitter(c.format ? Reported(config) : std::array<TrackSettings, 3>{});
        Tracks tracks;
        // TracksOf works on the text it is given, on a const splitter, so no Add has to come
        // first.
        for (const SwipeTrack& track : splitter.TracksOf(swipe))
            tracks.emplace_back(track.Number, track.Text);
        EXPECT_EQ(tracks, c.tracks);
    }
}

TEST(SwipeSplitter, SplitsNothingWithoutAFormat) {
    // With empty settings even a text that looks like a complete swipe stays pending, so the
    // caller has to end it by other means, such as TakePending.
    SwipeSplitter splitter({});
    EXPECT_FALSE(splitter.Splits());
    EXPECT_TRUE(splitter.Add("%B4111?\r\n;4111?\r\n+99?\r\n").empty());
    EXPECT_EQ(splitter.Pending(), "%B4111?\r\n;4111?\r\n+99?\r\n");
}

} // namespace
