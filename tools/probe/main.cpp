// stripewright-probe: tells what Stripewright's Connect will find on this machine, with this
// user's rights, and what to do about each problem. Exit status 0 when a reader answers.
#include "tools/probe/HidProbe.h"
#include "tools/probe/ProbeReport.h"
#include "tools/probe/SerialProbe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <strings.h>
#include <unistd.h>

namespace {

// A script can read 0 as "a reader answers" only from a run that probed, because --help and
// --version leave with 0 as well.
constexpr int EXIT_REACHABLE = 0;
constexpr int EXIT_NOT_REACHABLE = 1;
constexpr int EXIT_CANNOT_PROBE = 2;

const char USAGE_TEXT[] =
    "Usage: stripewright-probe [--port COMn | --all-ports] [--real-readers-only] [--help]\n"
    "       stripewright-probe --version\n"
    "\n"
    "Shows what Stripewright's Connect finds, with your rights: for COM1-COM10 (and any COM\n"
    "port up to COM255 that a device map names) where each leads, whether it is there and\n"
    "whether you may open it, and whether a T830+ answers on it; the USB HID interfaces\n"
    "with their vendor, product and report lengths, which of them is the reader, and\n"
    "whether it opens read-write. Every problem comes with its fix.\n"
    "\n"
    "Bytes go only to ports that are in a device map or are USB serial devices (ttyUSB,\n"
    "ttyACM, /dev/serial/by-id), never to the system console and never to a port another\n"
    "process has open. Such a port is asked for the reader's firmware version at each rate\n"
    "the dialog offers; its line settings are put back afterwards. Other ports are listed\n"
    "as \"not asked\".\n"
    "\n"
    "  --port COMn   probe only COMn (COM1-COM255), whatever device it leads to (not the\n"
    "                console)\n"
    "  --all-ports   ask every port that opens, the console too, as older versions did\n"
    "  --real-readers-only\n"
    "                pass over the virtual readers this user has started\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "\n"
    "Environment: STRIPEWRIGHT_DEVICE_MAP is the device map where virtual readers (t830-sim)\n"
    "publish their COM ports and HID devices; default $XDG_RUNTIME_DIR/stripewright, else\n"
    "/tmp/stripewright-<uid>.\n"
    "\n"
    "Exit status: 0 when a T830+ answers over a COM port or USB HID, 1 when none does,\n"
    "2 when the probe cannot run.\n";

// Flushed piece by piece, so that each port's result shows while the next is still being waited
// for, and so that messages on stderr come after the text printed before them.
void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

bool IsMappedPort(unsigned number) {
    const win32::ComPortSource source = win32::resolve_com_port(number).source;
    return source == win32::ComPortSource::runtime_map || source == win32::ComPortSource::user_map;
}

// The exit status and the last printed line come from the same two lists. Exceptions are left to
// main, which turns them into EXIT_CANNOT_PROBE.
int Probe(const ProbeScope& scope) {
    // The effective user id counts here, since opening a device is checked against that one.
    if (geteuid() == 0)
        Print("Warning: running as root: permission problems are hidden, and every port that "
              "opens counts as yours.\n         Run the probe as the user who will use "
              "Stripewright.\n");
    if (scope.AllPorts)
        Print("Warning: --all-ports: the version request goes to every port that opens, the "
              "system console and\n         unknown devices too; they may take it as input.\n");
    Print("stripewright-probe: what Connect finds, with this user's rights\n\n");

    const std::vector<BYTE> request = BuildVersionRequest();
    // Checked before a port is opened: without a request every port would look silent, and the run
    // would end as "no reader" instead of "cannot probe".
    if (request.empty()) {
        std::fputs("stripewright-probe: cannot build the firmware version request\n", stderr);
        return EXIT_CANNOT_PROBE;
    }
    const std::vector<ConsoleDevice> consoles = SystemConsoles();
    std::vector<ComPortFinding> ports;
    // OnlyPort 0 means that no port was named. With --port COM7 both ends are 7, so the loop runs
    // once and the device map test in it is passed over.
    const unsigned first = scope.OnlyPort != 0 ? scope.OnlyPort : PROBE_FIRST_COM;
    const unsigned last = scope.OnlyPort != 0 ? scope.OnlyPort : PROBE_LAST_MAPPED_COM;
    for (unsigned number = first; number <= last; ++number) {
        // Above the dialog's ports only what a device map names: nothing else leads there.
        if (number > PROBE_LAST_COM && scope.OnlyPort == 0 && !IsMappedPort(number))
            continue;
        // Wait and first rate keep their defaults, 2000 ms and the dialog's rate. The call blocks
        // until the search ends, about three seconds on a port that opens but stays silent.
        ports.push_back(ProbeComPort(number, request, scope, consoles));
        // The heading needs a port's resolution, so it waits for the first finding and appears
        // only once that port has been probed.
        if (number == first)
            Print(DescribeDeviceMaps(ports.front().Where, scope.RealReadersOnly) +
                  "\nSerial ports\n");
        Print(DescribeComPort(ports.back()));
    }
    Print(DescribeMissingPorts(ports));

    Print("\nUSB HID interfaces\n");
    // The scope does not narrow this part: even with --port COM3 the HID interfaces are asked, and
    // a reader found there can make the exit status 0. Asking comes before the loop because each
    // description is given the whole list.
    std::vector<HidInterfaceFinding> interfaces = ListHidInterfaces();
    AskHidReaders(interfaces);
    for (const HidInterfaceFinding& found : interfaces)
        Print(DescribeHidInterface(found, interfaces));
    if (interfaces.empty())
        Print(DescribeNoHidInterface());

    Print('\n' + DescribeResult(ports, interfaces));
    return ReaderReachable(ports, interfaces) ? EXIT_REACHABLE : EXIT_NOT_REACHABLE;
}

// "COM3" (any case) within the probe's range; 0 otherwise.
unsigned ComNumber(const char* text) {
    // The comparison stops at the end of a shorter text such as "CO", so text + 3 is reached only
    // when three characters are there.
    if (text == nullptr || strncasecmp(text, "COM", 3) != 0)
        return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text + 3, &end, 10);
    // "COM" alone leaves end at text + 3, "COM3x" leaves it on the x, and COM0 or COM256 falls
    // outside the range. A number too long for strtoul comes back as ULONG_MAX and fails the upper
    // limit too.
    if (end == text + 3 || *end != '\0' || number < PROBE_FIRST_COM ||
        number > PROBE_LAST_MAPPED_COM)
        return 0;
    return static_cast<unsigned>(number);
}

} // namespace

int main(int argc, char** argv) {
    ProbeScope scope;
    // Arguments take effect in order, so the first --help, --version or error decides. All these
    // early returns come before the temporary directory is made and leave nothing to remove.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE_TEXT, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("stripewright-probe " SW_PROJECT_VERSION "\n", stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--all-ports") == 0) {
            scope.AllPorts = true;
            continue;
        }
        if (std::strcmp(argv[i], "--real-readers-only") == 0) {
            scope.RealReadersOnly = true;
            continue;
        }
        if (std::strcmp(argv[i], "--port") == 0) {
            // The value is consumed here by ++i; when --port comes last, ComNumber gets null and
            // gives 0. That 0 must be refused, because in the scope it stands for no named port
            // and would probe the whole range.
            scope.OnlyPort = ComNumber(i + 1 < argc ? argv[++i] : nullptr);
            if (scope.OnlyPort != 0)
                continue;
            std::fprintf(stderr, "stripewright-probe: --port takes COM1 to COM255\n\n%s",
                         USAGE_TEXT);
            return EXIT_CANNOT_PROBE;
        }
        std::fprintf(stderr, "stripewright-probe: unknown argument '%s'\n\n%s", argv[i],
                     USAGE_TEXT);
        return EXIT_CANNOT_PROBE;
    }
    // Virtual readers publish in the runtime map only; an empty one of our own hides them.
    char empty[] = "/tmp/stripewright-probe.XXXXXX";
    if (scope.RealReadersOnly) {
        // mkdtemp writes the final name over the X's, so the array has to be writable, and it
        // keeps the name for the rmdir below.
        if (mkdtemp(empty) == nullptr) {
            std::perror("stripewright-probe: cannot make an empty device map");
            return EXIT_CANNOT_PROBE;
        }
        // Has to happen before Probe, which resolves the first port right away.
        win32::set_device_map_dir(empty);
    }
    // Keeps this value when Probe throws, so a broken run is not taken for one that found no
    // reader.
    int status = EXIT_CANNOT_PROBE;
    // Caught here rather than left to end the program, so that the temporary directory is removed
    // after a failure too.
    try {
        status = Probe(scope);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nstripewright-probe: cannot go on: %s\n", e.what());
    } catch (...) {
        std::fputs("\nstripewright-probe: cannot go on: unexpected failure\n", stderr);
    }
    if (scope.RealReadersOnly)
        rmdir(empty);
    return status;
}
