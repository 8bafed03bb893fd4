#include "tools/cli/CliOutput.h"

#include <cstdio>

#include <unistd.h>

void Out(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Err(const std::string& line) {
    std::fprintf(stderr, "stripewright-cli: %s\n", line.c_str());
}

void Progress(const std::string& line) {
    static const bool shown = isatty(STDERR_FILENO) == 1;
    if (shown)
        std::fprintf(stderr, "%s\n", line.c_str());
}

void Beside(const std::string& text) {
    std::fputs(text.c_str(), stderr);
}
