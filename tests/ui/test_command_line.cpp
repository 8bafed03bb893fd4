// The program's command line and its start without a display, run as the real executable:
// what needs no window answers without one, and a display that is set but gone gets one line
// and exit status 1 instead of the window system's abort.
#include "tests/probe/process_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kProgram = SW_STRIPEWRIGHT;

struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
};

// No display at all: these must not need one.
TEST(CommandLine, AnswersWithoutADisplay) {
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: stripewright [--help | --version]", ""},
        {{"-h"}, 0, "It takes no arguments", ""},
        {{"--version"}, 0, "stripewright " SW_PROJECT_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "stripewright: unexpected argument '--bogus'; usage: stripewright"},
        {{"COM3"}, 2, "", "unexpected argument 'COM3'"},
        {{"--help", "extra"}, 2, "", "unexpected argument 'extra'"},
        {{"--version", "--help"}, 2, "", "unexpected argument '--help'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const testproc::ProcessResult r = testproc::Run(argv, {}, std::chrono::seconds(30));
        SCOPED_TRACE(c.args.front());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(CommandLine, UnreachableDisplayEndsWithOneLine) {
    // A display number nothing serves here.
    const std::string number = "9871";
    if (std::filesystem::exists("/tmp/.X11-unix/X" + number))
        GTEST_SKIP() << "an X server serves display :" << number << " here";
    swtest::TempDir runtime("stripewright-display");
    const std::vector<Case> cases = {
        {{"DISPLAY=:" + number},
         1,
         "",
         "stripewright: cannot open the display ':9871' (DISPLAY): nothing answers at "
         "/tmp/.X11-unix/X9871; no WAYLAND_DISPLAY\n"},
        {{"DISPLAY=:" + number + ".0", "QT_QPA_PLATFORM=xcb"},
         1,
         "",
         "cannot open the display ':9871.0' (DISPLAY)"},
        {{},
         1,
         "",
         "stripewright: cannot open a display: DISPLAY is not set; no WAYLAND_DISPLAY\n"},
        {{"DISPLAY=nonsense"}, 1, "", "cannot understand the display 'nonsense' (DISPLAY)"},
        // A Wayland session whose compositor is gone, with no X either.
        {{"WAYLAND_DISPLAY=wayland-gone", "XDG_SESSION_TYPE=wayland",
          "XDG_RUNTIME_DIR=" + runtime.path()},
         1,
         "",
         "DISPLAY is not set; cannot open the Wayland display 'wayland-gone' "
         "(WAYLAND_DISPLAY): nothing answers at " +
             runtime.path("wayland-gone")},
        {{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-gone",
          "XDG_RUNTIME_DIR=" + runtime.path()},
         1,
         "",
         "stripewright: cannot open the Wayland display 'wayland-gone'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no display)" : c.args.front());
        const testproc::ProcessResult r =
            testproc::Run({kProgram}, c.args, std::chrono::seconds(30));
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // One line, and none of the window system's own advice.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

} // namespace
