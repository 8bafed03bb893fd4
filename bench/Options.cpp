/*
 * Turns the command line into a run count and a watching time, then finds the running program's
 * directory through /proc. Numbers pass a strict range check before they are stored, and the first
 * bad argument ends parsing with a message on stderr. exit_code is written only when nothing is
 * returned, so a caller must not read it after success.
 */
#include "bench/Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

namespace {

const char kUsage[] =
    "usage: stripewright-bench [N] [--idle SECONDS]\n"
    "  N                 runs behind each median and p90 (1..1000, default 20)\n"
    "  --idle SECONDS    how long each idle dialog is watched (1..600, default 10)\n"
    "Prints one table; see bench/README.md for how to read it.\n";

// A whole number in [low, high], nothing else.
std::optional<int> number_in(const char* text, long low, long high) {
    char* end = nullptr;
    // strtol leaves errno alone on success, so a stale value would make a good number look out of
    // range.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // No digits leave end at text, "20x" leaves it at the x, and overflow sets errno.
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<Options> parse_options(int argc, char** argv, int& exit_code) {
    Options options;
    bool have_runs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            exit_code = 0;
            return std::nullopt;
        }
        // As the last argument, --idle has no value to take and falls through to be reported as
        // unexpected.
        if (arg == "--idle" && i + 1 < argc) {
            const auto seconds = number_in(argv[++i], 1, 600);
            if (!seconds) {
                std::fprintf(stderr, "stripewright-bench: --idle wants 1..600 seconds\n%s", kUsage);
                exit_code = 2;
                return std::nullopt;
            }
            options.idle_seconds = *seconds;
            continue;
        }
        // Only one count is accepted: in "20 30" the 30 is refused.
        const auto runs = have_runs ? std::nullopt : number_in(argv[i], 1, 1000);
        if (!runs) {
            std::fprintf(stderr, "stripewright-bench: unexpected argument '%s'\n%s", argv[i],
                         kUsage);
            exit_code = 2;
            return std::nullopt;
        }
        options.runs = *runs;
        have_runs = true;
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "stripewright-bench: cannot find its own program: %s\n",
                     error.message().c_str());
        exit_code = 1;
        return std::nullopt;
    }
    options.programs_dir = self.parent_path().string();
    return options;
}

} // namespace bench
