#include "tools/cli/SwipeSplitter.h"

SwipeSplitter::SwipeSplitter(const std::array<TrackSettings, 3>& tracks) {
    bool known = true;
    for (int t = 0; t < 3; ++t) {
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
        if (*s.EndSentinel != 0)
            track.Terminator += static_cast<char>(*s.EndSentinel);
        if (*s.SuffixCr)
            track.Terminator += '\r';
        if (*s.SuffixLf)
            track.Terminator += '\n';
        // A track that ends in nothing runs into the next with no mark between them.
        if (track.Terminator.empty())
            known = false;
        last_ = t + 1;
    }
    splits_ = known && last_ != 0;
}

int SwipeSplitter::TrackStartingWith(unsigned char first, int after) const {
    for (int t = after + 1; t <= 3; ++t) {
        const Track& track = tracks_[t - 1];
        if (track.Enabled && (track.Start == 0 || track.Start == first))
            return t;
    }
    return 0;
}

std::vector<std::string> SwipeSplitter::Add(const std::string& bytes) {
    std::vector<std::string> ended;
    for (char c : bytes) {
        swipe_ += c;
        if (!splits_ || lost_)
            continue;
        if (current_ == 0) {
            const auto first = static_cast<unsigned char>(c);
            // A track absent from the card is left out, so the next one may start here; the
            // first track that fits is taken, as a swipe's next track is likelier than a new
            // swipe.
            int track = TrackStartingWith(first, previous_);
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
                lost_ = true;
                continue;
            }
            current_ = track;
        }
        record_ += c;
        const Track& track = tracks_[current_ - 1];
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

std::string SwipeSplitter::TakePending() {
    std::string swipe;
    swipe.swap(swipe_);
    Reset();
    return swipe;
}

void SwipeSplitter::Reset() {
    swipe_.clear();
    record_.clear();
    previous_ = 0;
    current_ = 0;
    lost_ = false;
}
