#include "tools/cli/CardNumbers.h"

#include <vector>

namespace {

constexpr std::size_t SHORTEST_NUMBER = 13;
constexpr std::size_t LONGEST_NUMBER = 19;
// An account number field of a track is masked from this many digits on, Luhn or not: shorter
// fields before '^' or '=' are a name's or a date's neighbours, not a card number.
constexpr std::size_t SHORTEST_FIELD = 12;
// Track 3 (and its ISO 4909 layout) puts a two-digit format code before the account number.
constexpr std::size_t TRACK3_FORMAT_CODE = 2;
constexpr std::size_t SHOWN_FIRST = 6; // the issuer's identification number
constexpr std::size_t SHOWN_LAST = 4;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsSeparator(char c) {
    return c == ' ' || c == '-';
}

bool PassesLuhn(const std::string& digits) {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice && (d *= 2) > 9)
            d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// A run of digits in the text: where it starts and ends.
struct Group {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// The digits of `groups` [first, last], and where each one stands in the text.
std::string DigitsOf(const std::string& text, const std::vector<Group>& groups, std::size_t first,
                     std::size_t last, std::vector<std::size_t>* places = nullptr) {
    std::string digits;
    for (std::size_t g = first; g <= last; ++g)
        for (std::size_t i = groups[g].Begin; i < groups[g].End; ++i) {
            digits += text[i];
            if (places != nullptr)
                places->push_back(i);
        }
    return digits;
}

// Masks the digits of a number standing at `places`: all but its first six and last four.
void MaskDigits(std::string& out, const std::vector<std::size_t>& places) {
    if (places.size() <= SHOWN_FIRST + SHOWN_LAST)
        return;
    for (std::size_t k = SHOWN_FIRST; k < places.size() - SHOWN_LAST; ++k)
        out[places[k]] = '*';
}

// A number written with single spaces or dashes between its groups of digits ("4111 1111 1111
// 1111", "4111-1111-1111-1111"), or in one piece: every run of consecutive groups that holds 13 to
// 19 digits and passes the Luhn check.
void MaskGroupedNumbers(const std::string& text, std::string& out) {
    for (std::size_t at = 0; at < text.size();) {
        if (!IsDigit(text[at])) {
            ++at;
            continue;
        }
        std::vector<Group> groups;
        std::size_t end = at;
        for (;;) {
            Group group{end, end};
            while (group.End < text.size() && IsDigit(text[group.End]))
                ++group.End;
            groups.push_back(group);
            end = group.End;
            if (end + 1 < text.size() && IsSeparator(text[end]) && IsDigit(text[end + 1]))
                ++end;
            else
                break;
        }
        for (std::size_t first = 0; first < groups.size(); ++first)
            for (std::size_t last = first; last < groups.size(); ++last) {
                std::vector<std::size_t> places;
                const std::string digits = DigitsOf(text, groups, first, last, &places);
                if (digits.size() > LONGEST_NUMBER)
                    break;
                if (digits.size() >= SHORTEST_NUMBER && PassesLuhn(digits))
                    MaskDigits(out, places);
            }
        at = end;
    }
}

// The account number as the tracks carry it, in a track's first field: the digits (single spaces
// allowed between them, as track 1 allows) right before the field separator, '^' on track 1 and '='
// on tracks 2 and 3, after the start sentinel and on track 1 the format code letter. On track 3 a
// two-digit format code stands first; it is left out where the digits after it make the number.
void MaskAccountFields(const std::string& text, std::string& out) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '^' && text[at] != '=')
            continue;
        std::vector<std::size_t> places;
        std::size_t i = at;
        while (i > 0 && (IsDigit(text[i - 1]) || (text[i - 1] == ' ' && i >= 2 &&
                                                  IsDigit(text[i - 2]) && !places.empty()))) {
            --i;
            if (IsDigit(text[i]))
                places.insert(places.begin(), i);
        }
        // A later field of the track (after '^' or '=') holds a name, a date or other data, which
        // only the Luhn check below tells from a number.
        if (places.size() < SHORTEST_FIELD || (i > 0 && (text[i - 1] == '^' || text[i - 1] == '=')))
            continue;
        if (text[at] == '=' && places.size() >= SHORTEST_NUMBER + TRACK3_FORMAT_CODE) {
            std::string digits;
            for (std::size_t place : places)
                digits += text[place];
            const std::string rest = digits.substr(TRACK3_FORMAT_CODE);
            if (rest.size() <= LONGEST_NUMBER && PassesLuhn(rest) &&
                (!PassesLuhn(digits) || digits.size() > LONGEST_NUMBER))
                places.erase(places.begin(), places.begin() + TRACK3_FORMAT_CODE);
        }
        MaskDigits(out, places);
    }
}

} // namespace

std::string MaskCardNumbers(const std::string& text) {
    std::string out = text;
    MaskAccountFields(text, out);
    MaskGroupedNumbers(text, out);
    return out;
}
