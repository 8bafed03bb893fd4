// The reader's rates as one line of text, as messages, help texts and reports list them.
#pragma once

#include <string>

// "9600, 19200, 28800" in the order given, `beforeLast` (" or ") before the last when given,
// and `leaving` (0: nothing) left out. Takes any list of rates (READER_BAUD_RATES, the probe's
// order of them).
template <typename Rates>
std::string RateListText(const Rates& rates, const char* beforeLast = ", ", long leaving = 0) {
    std::string text;
    std::string last;
    for (const auto rate : rates) {
        if (static_cast<long>(rate) == leaving)
            continue;
        if (!last.empty())
            text += (text.empty() ? "" : ", ") + last;
        last = std::to_string(rate);
    }
    if (!text.empty() && !last.empty())
        text += beforeLast;
    return text + last;
}
