// stripewright-bench: prints one table of Stripewright's figures, each against its floor or a
// peer measured in the same run, on a virtual reader and Qt's offscreen platform.
#include "bench/DialogFigures.h"
#include "bench/LinkFigures.h"
#include "bench/Options.h"
#include "bench/ProcessFigures.h"
#include "bench/Table.h"
#include "platform/afx/ui/qt/qt_access.h"
#include "tests/actions/dialog_rig.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

std::vector<bench::Row> measure(const bench::Options& options, int& argc, char** argv) {
    // The swipe row drives the real dialog here; nothing needs a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    afx::ui::Application ui(argc, argv);
    actions_test::DialogRig rig;

    std::vector<bench::Row> rows;
    auto append = [&rows](std::vector<bench::Row> more) {
        rows.insert(rows.end(), more.begin(), more.end());
    };
    append(bench::serial_exchange_rows(rig, options.runs));
    append(bench::hid_exchange_rows(rig, options.runs));
    append(bench::swipe_rows(rig, options.runs));
    const bench::ProcessSetup children{options.programs_dir, rig.map_dir(), options.runs,
                                       options.idle_seconds};
    append(bench::startup_rows(children));
    append(bench::idle_rows(children));
    return rows;
}

std::string heading(const bench::Options& options) {
    return "Stripewright bench: N=" + std::to_string(options.runs) +
           " runs per median and p90, idle watched " + std::to_string(options.idle_seconds) +
           " s, virtual reader at 115200 bit/s, Qt offscreen unless said";
}

} // namespace

int main(int argc, char** argv) {
    int exit_code = 0;
    const auto options = bench::parse_options(argc, argv, exit_code);
    if (!options)
        return exit_code;
    try {
        const std::vector<bench::Row> rows = measure(*options, argc, argv);
        bench::print_table(heading(*options), rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stripewright-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
