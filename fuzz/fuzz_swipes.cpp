// What watch does with the bytes a serial reader sends by itself. The input is the reader's
// configuration record as it answers Get Configuration (the package format watch splits by is
// read from it, as watch reads it), one byte giving the size of the pieces the bytes arrive in
// (0: all at once), then the bytes. Beyond what the sanitizers see: the swipes, and what is
// left pending, are the bytes in order, none lost or doubled; and no text watch prints (a swipe, a
// track, a piece between CR/LF) holds a card number unmasked: a run of 13 to 19 digits, with no
// digit either side, that passes the Luhn check.
#include "fuzz/FuzzCheck.h"

#include "protocol/Answers.h"
#include "settings/ReaderSettings.h"
#include "tools/cli/CardNumbers.h"
#include "tools/cli/SwipeSplitter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Written here on its own rather than shared with the masking, so that a fault there shows.
bool PassesLuhn(const std::string& digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
    }
    return sum % 10 == 0;
}

void RequireMasked(const std::string& text) {
    const std::string shown = MaskCardNumbers(text);
    for (std::size_t at = 0; at < shown.size();) {
        if (!IsDigit(shown[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < shown.size() && IsDigit(shown[end]))
            ++end;
        const std::size_t length = end - at;
        if (length >= 13 && length <= 19 && PassesLuhn(shown.substr(at, length))) {
            std::fprintf(stderr, "unmasked card number %s in \"%s\"\n",
                         shown.substr(at, length).c_str(), shown.c_str());
            std::abort();
        }
        at = end;
    }
}

// Every text watch prints of one swipe, with or without --json.
void CheckSwipe(const SwipeSplitter& splitter, const std::string& swipe) {
    RequireMasked(swipe);
    for (const std::string& piece : PiecesBetweenSuffixes(swipe))
        RequireMasked(piece);
    for (const SwipeTrack& track : splitter.TracksOf(swipe))
        RequireMasked(track.Text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < CONFIGURATION_RECORD_SIZE + 1)
        return 0;
    ConfigurationRecord record;
    FUZZ_REQUIRE(DecodeConfiguration(data, CONFIGURATION_RECORD_SIZE, record));
    std::vector<std::string> problems;
    const ReaderSettings settings = SettingsFromReader(record, DATA_ERROR_OUTPUT_NO, problems);
    const std::size_t piece = data[CONFIGURATION_RECORD_SIZE];
    const std::string bytes(reinterpret_cast<const char*>(data) + CONFIGURATION_RECORD_SIZE + 1,
                            size - CONFIGURATION_RECORD_SIZE - 1);

    SwipeSplitter splitter(settings.Tracks);
    std::string seen;
    const std::size_t step = piece == 0 ? std::max<std::size_t>(bytes.size(), 1) : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        for (const std::string& swipe : splitter.Add(bytes.substr(at, step))) {
            FUZZ_REQUIRE(!swipe.empty());
            CheckSwipe(splitter, swipe);
            seen += swipe;
        }
    }
    FUZZ_REQUIRE(seen + splitter.Pending() == bytes);
    const std::string last = splitter.TakePending();
    CheckSwipe(splitter, last);
    FUZZ_REQUIRE(splitter.Pending().empty());
    return 0;
}
