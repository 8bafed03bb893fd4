// stripewright-probe: tells what Stripewright's Connect will find on this machine, with this
// user's rights, and what to do about each problem. Exit status 0 when a reader answers.
#include "tools/probe/HidProbe.h"
#include "tools/probe/ProbeReport.h"
#include "tools/probe/SerialProbe.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr int EXIT_REACHABLE = 0;
constexpr int EXIT_NOT_REACHABLE = 1;
constexpr int EXIT_CANNOT_PROBE = 2;

const char USAGE_TEXT[] =
    "Usage: stripewright-probe [--help]\n"
    "\n"
    "Shows what Stripewright's Connect finds, with your rights: for COM1-COM10 where each\n"
    "leads, whether it is there and whether you may open it, and whether a T830+ answers on\n"
    "it; the USB HID interfaces with their vendor, product and report lengths, which of them\n"
    "is the reader, and whether it opens read-write. Every problem comes with its fix.\n"
    "\n"
    "A port that opens is sent the reader's firmware version request at each rate the dialog\n"
    "offers; its line settings are put back afterwards.\n"
    "\n"
    "Exit status: 0 when a T830+ answers over a COM port or USB HID, 1 when none does,\n"
    "2 when the probe cannot run.\n";

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int Probe() {
    Print("stripewright-probe: what Connect finds, with this user's rights\n\n");

    const std::vector<BYTE> request = BuildVersionRequest();
    if (request.empty()) {
        std::fputs("stripewright-probe: cannot build the firmware version request\n", stderr);
        return EXIT_CANNOT_PROBE;
    }
    std::vector<ComPortFinding> ports;
    for (unsigned number = PROBE_FIRST_COM; number <= PROBE_LAST_COM; ++number) {
        ports.push_back(ProbeComPort(number, request));
        if (number == PROBE_FIRST_COM)
            Print(DescribeDeviceMaps(ports.front().Where) + "\nSerial ports\n");
        Print(DescribeComPort(ports.back()));
    }
    Print(DescribeMissingPorts(ports));

    Print("\nUSB HID interfaces\n");
    std::vector<HidInterfaceFinding> interfaces = ListHidInterfaces();
    AskHidReaders(interfaces);
    for (const HidInterfaceFinding& found : interfaces)
        Print(DescribeHidInterface(found, interfaces));
    if (interfaces.empty())
        Print(DescribeNoHidInterface());

    Print('\n' + DescribeResult(ports, interfaces));
    return ReaderReachable(ports, interfaces) ? EXIT_REACHABLE : EXIT_NOT_REACHABLE;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE_TEXT, stdout);
            return 0;
        }
        std::fprintf(stderr, "stripewright-probe: unknown argument '%s'\n\n%s", argv[i],
                     USAGE_TEXT);
        return EXIT_CANNOT_PROBE;
    }
    try {
        return Probe();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nstripewright-probe: cannot go on: %s\n", e.what());
    } catch (...) {
        std::fputs("\nstripewright-probe: cannot go on: unexpected failure\n", stderr);
    }
    return EXIT_CANNOT_PROBE;
}
