#include "tools/cli/CardNumbers.h"

namespace {

constexpr std::size_t SHORTEST_NUMBER = 13;
constexpr std::size_t LONGEST_NUMBER = 19;
constexpr std::size_t SHOWN_FIRST = 6; // the issuer's identification number
constexpr std::size_t SHOWN_LAST = 4;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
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

} // namespace

std::string MaskCardNumbers(const std::string& text) {
    std::string out = text;
    for (std::size_t at = 0; at < out.size();) {
        if (!IsDigit(out[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < out.size() && IsDigit(out[end]))
            ++end;
        const std::size_t length = end - at;
        if (length >= SHORTEST_NUMBER && length <= LONGEST_NUMBER &&
            PassesLuhn(out.substr(at, length)))
            for (std::size_t i = at + SHOWN_FIRST; i < end - SHOWN_LAST; ++i)
                out[i] = '*';
        at = end;
    }
    return out;
}
