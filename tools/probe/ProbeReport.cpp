/*
 * Turns the probe's findings into the text a user reads; the only look at the system made directly
 * here is one lstat in DescribeMissingPorts, and no port is opened. Each port or interface becomes
 * a summary line followed by indented detail lines, chosen by its state, with a fix where one is
 * known. The Describe functions return strings and keep no state, so the caller decides where they
 * go. DescribeResult sums up the same findings and refers to fixes "above", so its text belongs
 * after the others. ReaderReachable gives the same verdict as a bool.
 */
#include "tools/probe/ProbeReport.h"

#include "protocol/RateList.h"
#include "tools/probe/OutsideText.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

// The longest result, such as "status 0x05", takes 11 characters and the terminator, so 16 bytes
// are enough for any BYTE.
std::string StatusText(BYTE status) {
    char text[16];
    std::snprintf(text, sizeof text, "status 0x%02X", static_cast<unsigned>(status));
    return text;
}

namespace {

// Line puts this in front of its text, so further indentation inside a message is relative to this
// column.
constexpr const char* DETAIL = "         "; // under the state word
constexpr const char* UDEV_RULE = "70-stripewright-t830.rules";

// The attribute lets the compiler check the arguments against the format: a std::string must be
// passed as c_str(), and a DWORD is cast to unsigned long to match %lu.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[1024];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A negative count means the formatting failed; the result is then empty rather than whatever
    // the buffer holds.
    if (n < 0)
        return std::string();
    // vsnprintf returns the length the full text would have had, not what it wrote. A text of 1500
    // characters gives n = 1500 but leaves 1023 in the buffer, so the length is capped there;
    // longer text is cut without notice.
    return std::string(buffer, static_cast<std::size_t>(n) < sizeof(buffer)
                                   ? static_cast<std::size_t>(n)
                                   : sizeof(buffer) - 1);
}

// A detail line; the names and paths in it come from outside, so nothing in it reaches the
// terminal raw.
std::string Line(const std::string& text) {
    // The indent and the newline are added around the filtered text, so a message of several lines
    // needs one Line call for each.
    return DETAIL + OutsideText(text, OUTSIDE_LINE_LIMIT) + "\n";
}

// Text from a device or another process, in quotes, whatever it holds.
std::string Quoted(const std::string& text) {
    // A quote mark inside the text becomes \x22, so the first and last quotes of the result are
    // the only ones and show where the outside text ends. The result is always at least two
    // characters long, which DescribeOpeners relies on.
    std::string out = "\"";
    for (char c : OutsideText(text))
        out += c == '"' ? std::string("\\x22") : std::string(1, c);
    return out + "\"";
}

// The errno is preferred because it has a readable text; with errno 0 only the Win32 number is
// left, so error 5 gives "error 5".
std::string ErrnoText(int err, DWORD error) {
    if (err != 0)
        return std::strerror(err);
    return Format("error %lu", static_cast<unsigned long>(error));
}

// The node a COM name finally opens: a link's target, or the default device.
const std::string& DeviceOf(const win32::ComPortResolution& where) {
    // The result refers into `where`, so it is valid only as long as that resolution lives.
    return where.target.empty() ? where.path : where.target;
}

// Tells whether the name came from a device map, where changing the link can help; a default
// device has no link to repair.
bool IsLink(const win32::ComPortResolution& where) {
    return where.source == win32::ComPortSource::runtime_map ||
           where.source == win32::ComPortSource::user_map;
}

// The -f replaces the link already there, and -n keeps ln from following it when it leads to a
// directory. Removing the link is the other way out, since the COM number then falls back to its
// default device.
std::string LinkFix(const ComPortFinding& port) {
    return Line("fix: point the link at the reader's port, e.g. one listed by ls -l "
                "/dev/serial/by-id/:") +
           Line("       ln -sfn /dev/serial/by-id/NAME " + port.Where.path) +
           Line("     or remove it, so COM" + std::to_string(port.Number) +
                " is its default again: rm " + port.Where.path);
}

std::string DescribeOpeners(const ComPortFinding& port, const std::string& device) {
    // The port was found in use, yet no holder could be named. The text then stays general, and
    // mentions other users' processes only when some could not be looked into.
    if (port.Openers.empty()) {
        std::string text = Line("another program has " + device +
                                " open (Stripewright connected to it counts too)");
        if (port.OpenersUnseen)
            text += Line("it may be in use by a process of another user, which this user cannot "
                         "see");
        return text +
               Line("fix: close that program, then probe again; fuser -v " + device + " names it");
    }
    std::string text = Line("another program has " + device + " open:");
    for (const PortOpener& opener : port.Openers) {
        // Quoted is used for its escaping of quote marks, then its outer pair is cut off: a
        // process named a"b is shown as a\x22b, without quotes around it.
        std::string name = Quoted(opener.Name);
        name = name.substr(1, name.size() - 2);
        text += Line(Format("  in use by %s (pid %d)", name.c_str(), opener.Pid));
    }
    return text + Line("fix: close that program, then probe again; nothing was sent to the port");
}

// The cases go from what stops the open to what Connect does once it is open. Each later case
// relies on the earlier ones having returned, so their order matters.
std::string DescribeReaderInterface(const HidInterfaceFinding& found,
                                    const std::vector<HidInterfaceFinding>& all) {
    if (!found.OpensReadWrite && found.OpenError == ERROR_SHARING_VIOLATION)
        return Line("T830+ reader; " + InUseText(found.Path, found.Holders)) +
               Line("fix: close that program, then probe again; nothing was sent to the reader");
    if (!found.OpensReadWrite) {
        std::string text = Line("T830+ reader; cannot be opened read-write: " +
                                ErrnoText(found.OpenErrno, found.OpenError));
        // Only a refusal for lack of rights gets the permission fix; any other error is shown
        // alone, since changing access rights would not cure it.
        if (found.OpenError != ERROR_ACCESS_DENIED)
            return text;
        return text + HidPermissionFix(found);
    }
    if (found.TakenByConnect) {
        if (found.Answered)
            return Line("T830+ reader; opens read-write; answers: firmware " +
                        Quoted(found.Firmware));
        return Line("T830+ reader; opens read-write, but does not answer the firmware version "
                    "request, so Connect fails") +
               Line("fix: unplug the reader and plug it in again; if it still does not answer, "
                    "try it over its serial port");
    }
    // This interface is not the one Connect picked, so a match here is a different interface with
    // the same product ID. Naming it explains why this one was not used.
    for (const HidInterfaceFinding& other : all)
        if (other.TakenByConnect && other.ProductID == found.ProductID)
            return Line("T830+ reader; opens read-write; Connect uses " + other.Path +
                        " for this product ID");
    // Reached only when no interface with this product ID was picked, so the report lengths are
    // given as the reason it was passed over.
    if (found.Asked)
        return Line(Format("T830+ reader IDs, but Connect passes it over: its reports (input %u, "
                           "output %u bytes) do not fit the reader's",
                           found.InputLength, found.OutputLength));
    return Line("T830+ reader; opens read-write");
}

} // namespace

// Joining a group helps only when the serial ports' group is what keeps this user out.
std::string ComPermissionFix(const ComPortFinding& port) {
    const std::string& device = DeviceOf(port.Where);
    // In usermod, -a adds the group to those the user has; -G alone would replace them. A new
    // membership counts only for sessions begun afterwards, hence the new login.
    if (port.Group == "dialout" || port.Group == "uucp")
        return Line("fix: sudo usermod -aG " + port.Group +
                    " \"$USER\", then log out and in again") +
               Line("     (" + device + " belongs to the group " + port.Group + ")");
    if (port.Where.source == win32::ComPortSource::runtime_map)
        return Line("fix: a virtual reader's port belongs to the user who started it; start "
                    "t830-sim as this user");
    if (port.Group.empty())
        return Line("fix: ls -l " + device + " shows who may open it");
    return Line("fix: " + device + " belongs to the group " + port.Group +
                ", not to a serial ports' group; ls -l " + device + " shows who may open it");
}

std::string HidPermissionFix(const HidInterfaceFinding& found) {
    if (found.IsVirtual)
        return Line("fix: a virtual reader belongs to the user who started it; start "
                    "t830-sim as this user");
    // The order of the commands matters: udev must reload its rules before the trigger replays the
    // change event, or the event is handled by the old rules and the node keeps its access rights.
    return Line(Format("fix: the udev rule %s gives the user at the machine access to the "
                       "reader.",
                       UDEV_RULE)) +
           Line("     The package installs it; from the source tree:") +
           Line(Format("       sudo install -m 644 packaging/%s /etc/udev/rules.d/", UDEV_RULE)) +
           Line("     then reload the rules and apply them to the reader:") +
           Line("       sudo udevadm control --reload-rules") +
           Line("       sudo udevadm trigger --subsystem-match=hidraw --action=change") +
           Line("     If it still fails, unplug the reader and plug it in again. In a session "
                "without a seat") +
           Line("     (ssh), the rule's group applies: sudo usermod -aG plugdev \"$USER\", "
                "then log in again.");
}

// These words fill a column ten characters wide in DescribeComPort, which "permission" and "not a
// port" use up entirely; a longer word would push the location out of line. DescribeResult repeats
// them in its reasons.
const char* PortStateWord(PortState state) {
    switch (state) {
    case PortState::Answers:
        return "reader";
    case PortState::Opens:
        return "opens";
    case PortState::Missing:
        return "missing";
    case PortState::Dangling:
        return "dangling";
    case PortState::Stale:
        return "stale";
    case PortState::Permission:
        return "permission";
    case PortState::InUse:
        return "in use";
    case PortState::NotAPort:
        return "not a port";
    case PortState::Console:
    case PortState::NotAsked:
        return "not asked";
    case PortState::Failed:
        break;
    }
    return "error";
}

std::string DescribeDeviceMaps(const win32::ComPortResolution& first, bool realOnly) {
    // With virtual readers passed over, neither their directory nor a note about it matters, so
    // `first` is not used here. The continuation is indented 13 spaces, the width of "Device maps:
    // ".
    if (realOnly)
        return "Device maps: virtual readers are passed over; your own links are in\n            "
               " " +
               win32::user_device_map_dir() + "/dosdevices\n";
    std::string text = "Device maps: virtual readers publish in " + win32::device_map_dir() +
                       "/dosdevices,\n             your own links are in " +
                       win32::user_device_map_dir() + "/dosdevices\n";
    if (!first.note.empty())
        text += "Note: " + first.note + "; virtual readers published there are not seen.\n";
    return text;
}

std::string DescribeComPort(const ComPortFinding& port) {
    const win32::ComPortResolution& where = port.Where;
    // A mapped port reads "path -> target (source)"; a port without a link shows its path alone,
    // with the source added unless there is none.
    std::string location = where.path;
    if (!where.target.empty())
        location += " -> " + where.target;
    if (where.source != win32::ComPortSource::none)
        location += std::string(" (") + win32::com_port_source_name(where.source) + ")";
    std::string text = Format("  COM%-2u  %-10s  %s\n", port.Number, PortStateWord(port.State),
                              OutsideText(location, OUTSIDE_LINE_LIMIT).c_str());
    // The details name the node finally opened, while the fixes for a link use where.path, the
    // link itself.
    const std::string& device = DeviceOf(where);

    switch (port.State) {
    case PortState::Answers:
        // A reader that answers with a nonzero status still counts as answering, but its status is
        // shown in place of the firmware.
        if (port.Status == 0)
            text += Line(Format("a T830+ answers at %lu bit/s: firmware %s",
                                static_cast<unsigned long>(port.BaudRate),
                                Quoted(port.Firmware).c_str()));
        else
            text += Line(Format("a T830+ answers at %lu bit/s, with %s",
                                static_cast<unsigned long>(port.BaudRate),
                                StatusText(port.Status).c_str()));
        text += Line(Format("in Stripewright: Select Interface COM%u, Baud Rate %lu, Connect",
                            port.Number, static_cast<unsigned long>(port.BaudRate)));
        break;
    case PortState::Opens:
        text += Line("opens, but no T830+ answered at " + RateListText(ProbeBaudRates(), " or ") +
                     " bit/s");
        break;
    case PortState::Missing:
        // When the open failed because the node does not exist (ENOENT, ENOTDIR), no detail is
        // added: the word "missing" in the summary line already says it.
        if (where.source == win32::ComPortSource::none)
            text += Line("COM" + std::to_string(port.Number) + " leads nowhere");
        else if (port.OpenErrno != ENOENT && port.OpenErrno != ENOTDIR)
            text += Line(device + " is there, but no port is behind it");
        break;
    case PortState::Dangling:
        text += Line("the link leads to " + where.target + ", which does not exist");
        // A link in the runtime map was published by a virtual reader and can simply go; pointing
        // it elsewhere makes sense only for a link the user made.
        if (where.source == win32::ComPortSource::runtime_map)
            text += Line("fix: a virtual reader that has ended left it behind: rm " + where.path);
        else
            text += LinkFix(port);
        break;
    case PortState::Stale:
        text += Line("stale link left by a virtual reader that is gone; not opened, since its "
                     "terminal may belong to another program now");
        // The publisher's lock lies next to the link under the same name with .lock added, so both
        // are removed together.
        text += Line("fix: rm " + where.path + " " + where.path + ".lock");
        break;
    case PortState::Permission:
        text += Line("this user may not open " + device);
        text += ComPermissionFix(port);
        break;
    case PortState::InUse:
        text += DescribeOpeners(port, device);
        break;
    case PortState::NotAPort:
        text += Line(device + " is not a serial port");
        // LinkFix talks of repointing or removing a link, so it is given only where a device map
        // supplied the name.
        if (IsLink(where))
            text += LinkFix(port);
        break;
    case PortState::Failed:
        text += Line("cannot open " + device + ": " + ErrnoText(port.OpenErrno, port.OpenError));
        break;
    case PortState::Console:
        text += Line("not asked: the system console");
        break;
    case PortState::NotAsked:
        text += Line(Format("not asked: not a USB serial device or a mapped port (use --port COM%u "
                            "or --all-ports)",
                            port.Number));
        break;
    }
    // Added only for ports that did open, where nothing else hints at a hidden user;
    // DescribeOpeners has its own wording for a port in use.
    if ((port.State == PortState::Answers || port.State == PortState::Opens) && port.OpenersUnseen)
        text += Line("may be in use: the open files of other users' processes cannot be read "
                     "here");
    return text;
}

std::string DescribeMissingPorts(const std::vector<ComPortFinding>& ports) {
    // The example takes a missing port that no link of the user's names, so following it never
    // replaces one of the user's links.
    const std::string links = win32::user_device_map_dir() + "/dosdevices";
    unsigned example = 0;
    for (const ComPortFinding& port : ports) {
        struct stat existing {};
        const std::string link = links + "/com" + std::to_string(port.Number);
        // lstat looks at the link itself, so a link whose target is gone still counts as taken.
        // The first port that passes wins: if COM1 is missing but com1 exists, and COM3 is missing
        // with no com3, the example is COM3.
        if (port.State == PortState::Missing &&
            port.Where.source != win32::ComPortSource::user_map &&
            lstat(link.c_str(), &existing) != 0 && example == 0)
            example = port.Number;
    }
    if (example == 0)
        return std::string();
    const std::string com = std::to_string(example);
    // The ln here has no -f, unlike in LinkFix: should the link have appeared in the meantime, the
    // command fails instead of replacing it.
    return "  Missing ports have no device behind them. A USB serial adapter appears as\n"
           "  /dev/ttyUSB0-3 (COM5-COM8) or /dev/ttyACM0-1 (COM9-COM10) when it is plugged in;\n"
           "  to give any serial device a COM number of your choice (here COM" +
           com +
           "):\n"
           "       ls -l /dev/serial/by-id/\n"
           "       mkdir -p " +
           links + "\n       ln -sn /dev/serial/by-id/NAME " + links + "/com" + com + "\n";
}

// `all` is the whole list of interfaces, including `found`; it is needed only for a reader that
// Connect passed over in favour of another one. IDs and report lengths are printed only when
// known, since their zero defaults would look like real values.
std::string DescribeHidInterface(const HidInterfaceFinding& found,
                                 const std::vector<HidInterfaceFinding>& all) {
    std::string text = "  " + OutsideText(found.Path) + (found.IsVirtual ? " (virtual)\n" : "\n");
    std::string ids = found.IdsKnown
                          ? Format("vendor %04x  product %04x", found.VendorID, found.ProductID)
                          : std::string("vendor and product unknown");
    if (found.LengthsKnown)
        ids += Format("  reports: input %u, output %u, feature %u bytes", found.InputLength,
                      found.OutputLength, found.FeatureLength);
    text += Line(ids);
    if (found.IsReader())
        return text + DescribeReaderInterface(found, all);
    if (found.OpensReadWrite)
        return text + Line("not the reader; opens read-write");
    return text + Line("not the reader; cannot be opened read-write: " +
                       ErrnoText(found.OpenErrno, found.OpenError));
}

std::string DescribeNoHidInterface() {
    return "  none: no HID device is present here (lsusb lists what is plugged in over USB)\n";
}

// The two conditions are those DescribeResult uses to fill its reachable list; change them
// together, or the verdict and the printed result will disagree.
bool ReaderReachable(const std::vector<ComPortFinding>& ports,
                     const std::vector<HidInterfaceFinding>& interfaces) {
    for (const ComPortFinding& port : ports)
        if (port.State == PortState::Answers)
            return true;
    for (const HidInterfaceFinding& found : interfaces)
        if (found.TakenByConnect && found.Answered)
            return true;
    return false;
}

std::string DescribeResult(const std::vector<ComPortFinding>& ports,
                           const std::vector<HidInterfaceFinding>& interfaces) {
    // Ways that work come first, and a single one settles the result: a reader on COM5 at 9600
    // gives "reachable over COM5 at 9600 bit/s", and problems on other ports are not mentioned.
    std::vector<std::string> reachable;
    for (const ComPortFinding& port : ports)
        if (port.State == PortState::Answers)
            reachable.push_back(Format("COM%u at %lu bit/s", port.Number,
                                       static_cast<unsigned long>(port.BaudRate)));
    for (const HidInterfaceFinding& found : interfaces)
        if (found.TakenByConnect && found.Answered)
            reachable.push_back(Format("USB HID, PID_%04X", found.ProductID));
    if (!reachable.empty()) {
        std::string text = "Result: a T830+ is reachable over ";
        for (std::size_t i = 0; i < reachable.size(); ++i)
            text += (i > 0 ? "; " : "") + reachable[i];
        return text + ".\n";
    }

    std::vector<std::string> why;
    std::string notAsked;
    for (const ComPortFinding& port : ports) {
        // Ports not asked are gathered into one reason, such as "not asked: COM1, COM2 (--port
        // COMn asks one)", instead of one each. Missing ports, silent ports and the console add no
        // reason, as "no serial port answered" covers them.
        if (port.State == PortState::NotAsked)
            notAsked += Format("%sCOM%u", notAsked.empty() ? "" : ", ", port.Number);
        else if (port.State != PortState::Missing && port.State != PortState::Opens &&
                 port.State != PortState::Console)
            why.push_back(Format("COM%u: %s", port.Number, PortStateWord(port.State)));
    }
    if (!notAsked.empty())
        why.push_back("not asked: " + notAsked + " (--port COMn asks one)");
    bool hidReader = false;
    for (const HidInterfaceFinding& found : interfaces) {
        if (!found.IsReader())
            continue;
        // Set for any reader interface, even one that opens but that Connect did not pick and that
        // adds no reason, so "no T830+ on USB HID" is said only when none is there.
        hidReader = true;
        if (!found.OpensReadWrite)
            why.push_back("USB HID reader " + found.Path + ": cannot be opened read-write");
        else if (found.TakenByConnect)
            why.push_back("USB HID reader " + found.Path + ": does not answer");
    }
    if (!hidReader)
        why.push_back("no T830+ on USB HID");
    std::string text = "Result: no T830+ is reachable: no serial port answered";
    for (const std::string& reason : why)
        text += "; " + reason;
    return text + ". The fixes are above.\n";
}
