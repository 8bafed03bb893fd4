/*
 * Cuts a stream of card data into swipes, and a swipe into tracks, using the start sentinels and
 * endings the reader is set to send. The constructor decides whether those settings are enough for
 * it. If so, Add follows the bytes record by record and returns each swipe as it ends; if not, it
 * only gathers bytes until TakePending collects them. TracksOf applies the same record rules to
 * one finished swipe, and falls back to cutting at CR and LF.
 */
#include "tools/cli/SwipeSplitter.h"

namespace {

std::string WithoutSuffix(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

} // namespace

// Empty pieces are dropped, so CR LF counts as one break and leading or trailing suffixes add
// nothing.
std::vector<std::string> PiecesBetweenSuffixes(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

SwipeSplitter::SwipeSplitter(const std::array<TrackSettings, TRACK_COUNT>& tracks) {
    // One enabled track with an unknown setting, or one not known to be on or off, turns splitting
    // off for the whole reader, since its records could not be told from the others.
    bool known = true;
    for (int t = 0; t < TRACK_COUNT; ++t) {
        const TrackSettings& s = tracks[t];
        if (!s.Enabled) {
            known = false;
            continue;
        }
        if (!*s.Enabled)
            continue;
        if (!s.StartSentinel || !s.EndSentinel || !s.SuffixCr || !s.SuffixLf) {
            known = false;
            continue;
        }
        Track& track = tracks_[t];
        track.Enabled = true;
        track.Start = *s.StartSentinel;
        // The terminator is the end sentinel, then CR, then LF, each only if set: '?' with CR
        // alone gives "?\r". An end sentinel of 0 stands for none.
        if (*s.EndSentinel != 0)
            track.Terminator += static_cast<char>(*s.EndSentinel);
        if (*s.SuffixCr)
            track.Terminator += '\r';
        if (*s.SuffixLf)
            track.Terminator += '\n';
        // A track that ends in nothing runs into the next with no mark between them.
        if (track.Terminator.empty())
            known = false;
        // Ends up as the highest enabled track, counted from 1; Add closes a swipe as soon as that
        // track ends.
        last_ = t + 1;
    }
    splits_ = known && last_ != 0;
}

// Tracks count from 1 and the search begins past `after`, so 0 searches them all. A track without
// a start sentinel fits any first byte. 0 means that none fits.
int SwipeSplitter::TrackStartingWith(unsigned char first, int after) const {
    for (int t = after + 1; t <= TRACK_COUNT; ++t) {
        const Track& track = tracks_[t - 1];
        if (track.Enabled && (track.Start == 0 || track.Start == first))
            return t;
    }
    return 0;
}

std::vector<std::string> SwipeSplitter::Add(const std::string& bytes) {
    std::vector<std::string> ended;
    for (char c : bytes) {
        // Kept before any decision, so that no byte is missing from the swipe even when splitting
        // is off or the place is lost.
        swipe_ += c;
        if (!splits_ || lost_)
            continue;
        if (current_ == 0) {
            const auto first = static_cast<unsigned char>(c);
            // A track absent from the card is left out, so the next one may start here; the
            // first track that fits is taken, as a swipe's next track is likelier than a new
            // swipe.
            int track = TrackStartingWith(first, previous_);
            // With '%', ';' and '+' starting tracks 1 to 3, a card holding only tracks 1 and 2
            // leaves previous_ at 2. The next '%' fits nothing after 2 but fits track 1, so it
            // opens a new swipe.
            if (track == 0 && previous_ != 0) {
                track = TrackStartingWith(first, 0);
                if (track != 0) {
                    // A track that cannot follow those already seen: the swipe ended before it.
                    swipe_.pop_back();
                    ended.push_back(swipe_);
                    Reset();
                    swipe_ += c;
                }
            }
            if (track == 0) {
                // Stays set until Reset; from here on bytes are only gathered, for TakePending to
                // hand over.
                lost_ = true;
                continue;
            }
            current_ = track;
        }
        record_ += c;
        const Track& track = tracks_[current_ - 1];
        // The start sentinel is counted so that it cannot pass for the ending when both are the
        // same character: with ';' for both, the first ';' has length 1 and 2 are needed. The
        // check also keeps the subtraction below from going under zero.
        const std::size_t shortest = (track.Start != 0 ? 1 : 0) + track.Terminator.size();
        if (record_.size() >= shortest &&
            record_.compare(record_.size() - track.Terminator.size(), std::string::npos,
                            track.Terminator) == 0) {
            previous_ = current_;
            current_ = 0;
            record_.clear();
            if (previous_ == last_) {
                ended.push_back(swipe_);
                Reset();
            }
        }
    }
    return ended;
}

// Keeps its state in locals, so it can be called while Add is in the middle of another swipe.
std::vector<SwipeTrack> SwipeSplitter::TracksOf(const std::string& swipe) const {
    std::vector<SwipeTrack> tracks;
    if (splits_) {
        int previous = 0;
        SwipeTrack record;
        bool follows = true;
        for (char c : swipe) {
            if (record.Number == 0) {
                record.Number = TrackStartingWith(static_cast<unsigned char>(c), previous);
                // Unlike Add, there is no second search from track 1: a byte that cannot follow
                // means the swipe does not fit the settings, and the tracks found so far are
                // dropped for the fallback.
                if (record.Number == 0) {
                    follows = false;
                    break;
                }
            }
            record.Text += c;
            const std::string& end = tracks_[record.Number - 1].Terminator;
            const std::size_t shortest =
                (tracks_[record.Number - 1].Start != 0 ? 1 : 0) + end.size();
            if (record.Text.size() >= shortest &&
                record.Text.compare(record.Text.size() - end.size(), std::string::npos, end) == 0) {
                previous = record.Number;
                tracks.push_back({record.Number, WithoutSuffix(record.Text)});
                record = {};
            }
        }
        if (follows) {
            // A last record cut off before its terminator is still returned, under the track it
            // began as.
            if (record.Number != 0)
                tracks.push_back({record.Number, WithoutSuffix(record.Text)});
            return tracks;
        }
        tracks.clear();
    }
    // Here the number is only the piece's place in the swipe, from 1, not a track known from its
    // sentinel.
    int place = 0;
    for (const std::string& piece : PiecesBetweenSuffixes(swipe))
        tracks.push_back({++place, piece});
    return tracks;
}

// Hands over what has no recognized end yet and starts afresh; empty when nothing was waiting.
// With splitting off, this is the only way bytes come out.
std::string SwipeSplitter::TakePending() {
    std::string swipe;
    swipe.swap(swipe_);
    Reset();
    return swipe;
}

// Clears only the progress through the current swipe; the track settings and splits_ stay for the
// next.
void SwipeSplitter::Reset() {
    swipe_.clear();
    record_.clear();
    previous_ = 0;
    current_ = 0;
    lost_ = false;
}
