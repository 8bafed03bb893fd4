#include "tools/cli/CliOutput.h"

#include "protocol/ReaderFacts.h"
#include "tools/probe/OutsideText.h"

#include <cstdio>

#include <unistd.h>

void Out(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// A message carries names, paths and answers from outside: it stays one line, with nothing in it
// a terminal acts on.
void Err(const std::string& line) {
    std::fprintf(stderr, "stripewright-cli: %s\n", OutsideText(line, OUTSIDE_LINE_LIMIT).c_str());
}

void Progress(const std::string& line) {
    static const bool shown = isatty(STDERR_FILENO) == 1;
    if (shown)
        std::fprintf(stderr, "%s\n", OutsideText(line, OUTSIDE_LINE_LIMIT).c_str());
}

void Beside(const std::string& text) {
    std::fputs(text.c_str(), stderr);
}

std::string UsbIdText(int id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id) & 0xFFFF);
    return text;
}

std::string ProductIdsText(const char* between) {
    std::string text;
    for (const std::uint16_t id : READER_PRODUCT_IDS)
        text += (text.empty() ? "" : between) + UsbIdText(id);
    return text;
}
