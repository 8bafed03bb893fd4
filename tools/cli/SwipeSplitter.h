// Where one swipe ends in what a serial reader sends in auto read mode, read from the reader's
// package format. The reader sends each enabled track the card carries, in track order, as its
// start sentinel, the data, its end sentinel and its CR/LF suffix, and nothing between swipes;
// so a swipe has ended once the last enabled track's end has come, or once a track starts that
// cannot follow the tracks already seen (the next swipe's first track, after a card without the
// last track). What cannot be told this way is left to the caller, who ends it after a quiet
// moment.
#pragma once

#include "settings/ReaderSettings.h"

#include <array>
#include <string>
#include <vector>

// The pieces of `text` between CR and LF bytes, empty ones left out.
std::vector<std::string> PiecesBetweenSuffixes(const std::string& text);

// One track of a swipe: its number, 1 to 3, and its bytes without the CR/LF suffix.
struct SwipeTrack {
    int Number = 0;
    std::string Text;
};

class SwipeSplitter {
public:
    // Splits by `tracks`; with no way to tell an enabled track's end (a setting unknown, or
    // neither end sentinel nor suffix) it splits nothing.
    explicit SwipeSplitter(const std::array<TrackSettings, TRACK_COUNT>& tracks);

    // Whether the format lets swipes be told apart at all.
    bool Splits() const { return splits_; }

    // Takes bytes as they arrive and gives the swipes that ended within them, in order.
    std::vector<std::string> Add(const std::string& bytes);
    // What has come since the last swipe that ended (a swipe not yet known to have ended).
    const std::string& Pending() const { return swipe_; }
    // Gives what is pending as one swipe (after the line has been quiet) and starts afresh.
    std::string TakePending();

    // The tracks of a swipe, told apart by the format's start sentinels and ends, a track cut
    // short by the swipe's end included. Where the format does not tell them (unknown, or the
    // bytes do not follow it) the pieces between CR/LF are numbered by their place instead.
    std::vector<SwipeTrack> TracksOf(const std::string& swipe) const;

private:
    struct Track {
        bool Enabled = false;
        int Start = 0;          // 0: none
        std::string Terminator; // end sentinel and suffix, as the reader sends them
    };
    // The track a record starting with `first` is, after track `after` (0: the swipe's first
    // record); 0 when none may start so.
    int TrackStartingWith(unsigned char first, int after) const;
    void Reset();

    std::array<Track, TRACK_COUNT> tracks_;
    int last_ = 0; // the last enabled track
    bool splits_ = false;

    std::string swipe_;  // bytes of the swipe in progress
    std::string record_; // bytes of the track in progress
    int previous_ = 0;   // the swipe's last complete track (1..3), 0 before the first
    int current_ = 0;    // the track in progress, 0 between tracks
    bool lost_ = false;  // the bytes did not follow the format: only quiet ends this swipe
};
