#include "tools/cli/CliOptions.h"

#include "protocol/RateList.h"
#include "protocol/ReaderFacts.h"
#include "settings/SettingKeys.h"
#include "tools/cli/FleetRun.h"
#include "tools/cli/ReaderConnection.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The help's lists: a name in the first 20 columns, its text wrapped at 88.
constexpr std::size_t HELP_INDENT = 20;
constexpr std::size_t HELP_WIDTH = 88;

std::string HelpEntry(std::string head, const std::string& text) {
    head.resize(HELP_INDENT, ' ');
    std::string out;
    std::string line = head;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (line.size() > HELP_INDENT && line.size() + 1 + word.size() > HELP_WIDTH) {
            out += line + "\n";
            line = std::string(HELP_INDENT, ' ');
        }
        line += (line.size() > HELP_INDENT ? " " : "") + word;
    }
    return out + line + "\n";
}

// "output_interface, ..., baud_rate, track1.start_sentinel, ..., track1.enabled": the
// top-level keys, then track 1's.
std::string SetKeyList() {
    std::string text;
    for (int track : {-1, 0})
        for (const SettingKey& key : AllSettingKeys())
            if (key.Track == track)
                text += (text.empty() ? "" : ", ") + key.Name;
    return text;
}

std::string ProductIdList() {
    std::string text;
    for (std::uint16_t id : READER_PRODUCT_IDS)
        text += (text.empty() ? "" : ", then ") + UsbIdText(id);
    return text;
}

// The help, up to its first command.
const char USAGE_TOP[] =
    "Usage: stripewright-cli [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Sets up T830+ magnetic-stripe readers from the command line, with the same commands as\n"
    "Stripewright's dialog, and keeps their settings in files, so that many readers can be\n"
    "set up alike and checked later.\n"
    "\n"
    "Commands:\n";
// From `version` to `set`.
const char USAGE_COMMANDS[] =
    "  version           the reader's firmware version\n"
    "  get               the reader's settings (--json: in the settings file format)\n"
    "  reset             resets the reader's configuration\n";
// From `save` to `--baud`.
const char USAGE_FILE_COMMANDS[] =
    "  save FILE         reads the reader's settings into a settings file\n"
    "  apply FILE        sends the settings FILE names that the reader does not hold yet\n"
    "                    (the baud rate last, then reconnects at the new rate), reads them\n"
    "                    back and compares; the rest are listed as unchanged\n"
    "  diff FILE         compares the reader's settings with FILE; sends no setting\n"
    "  watch             prints card data as it arrives, one swipe a line, until Ctrl-C\n"
    "                    (COM port; the reader in auto read mode with UART output); card\n"
    "                    numbers show their first six and last four digits only\n"
    "\n"
    "Which reader (one of them; `list` shows what there is):\n"
    "  --port COMn       the reader on a COM port\n";
// From `--device` to the end.
const char USAGE_REST[] =
    "  --device PATH     one specific device: a hidraw node or a serial device, for a\n"
    "                    station with several readers plugged in; or a name that outlives\n"
    "                    a reboot: /dev/serial/by-id/..., hid-serial:TEXT (USB serial\n"
    "                    number), hid-phys:TEXT (physical path); `list` shows them\n"
    "  --all             (get, apply, diff) every port `list` shows, all at the same time,\n"
    "                    with a summary table; a port where no reader answered is a row too,\n"
    "                    and any reader not ok makes the exit status 1\n"
    "  --jobs N          (list, --all) serve at most N readers at once (default: all)\n"
    "  --expect N        (list, --all) fail (exit 1) when fewer than N readers answer\n"
    "\n"
    "Other options:\n"
    "  --json            print one JSON document on standard output: an object for one\n"
    "                    reader (its kind, port or path, product ID, rate, \"result\", \"reason\"\n"
    "                    and what the command found), an array of them with --all; watch: an\n"
    "                    object a swipe, with \"tracks\": {\"1\": ..., \"2\": ..., \"3\": ...}; a\n"
    "                    usage or file error: {\"result\": \"usage_error\", \"reason\": ...}\n"
    "  --force           (apply, set) send every setting, also those the reader holds\n"
    "  --show-card-numbers\n"
    "                    (watch) show card numbers whole\n"
    "  --dry-run         (apply, set) print the frames that would be sent; send no setting;\n"
    "                    with --all, every reader's plan and how it differs\n"
    "  --timeout SECONDS\n"
    "                    how long each answer of the reader is waited for: from 0.05 up\n"
    "                    to 600, decimals allowed (default 10, as in the dialog)\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "A settings file is JSON: {\"format\": \"stripewright-reader-settings\", \"version\": 1,\n"
    "\"read_mode\": \"auto\", ...}; see the manual page stripewright-cli(1).\n"
    "Bytes go only to ports the probe would ask: never to the system console and never to a\n"
    "port another program has open. Card data from `watch` goes to standard output only.\n"
    "\n"
    "Environment: STRIPEWRIGHT_DEVICE_MAP is the device map where virtual readers (t830-sim)\n"
    "publish their COM ports and HID devices; default $XDG_RUNTIME_DIR/stripewright, else\n"
    "/tmp/stripewright-<uid>.\n"
    "\n"
    "Exit status: 0 on success, 1 when a reader failed or differs from the file, 2 for a\n"
    "usage or file error (nothing is sent then); 130, 143 or 129 after SIGINT, SIGTERM or\n"
    "SIGHUP, which stop a command once the command in flight has ended (watch: 0).\n";

std::string UsageText() {
    return USAGE_TOP +
           HelpEntry("  list", "the readers this machine reaches: COM ports where a reader "
                               "answers (asked at " +
                                   std::to_string(BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)) +
                                   " bit/s first, then the other rates) and the reader's USB "
                                   "HID interfaces") +
           USAGE_COMMANDS +
           HelpEntry("  set KEY=VALUE...",
                     "sets the named settings, then reads them back: " + SetKeyList() +
                         " (and the same for track2, track3)") +
           USAGE_FILE_COMMANDS +
           HelpEntry(
               "  --baud RATE|auto",
               "the rate to open the COM port at: " + RateListText(READER_BAUD_RATES, " or ") +
                   "; without it the rate is found, " +
                   std::to_string(BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)) +
                   " (the dialog's default) first, then the others with short waits; "
                   "auto tries them all in turn") +
           "  --hid             the reader over USB HID (product " + ProductIdList() + ")\n" +
           USAGE_REST;
}

struct CommandName {
    const char* Name;
    CliCommand Command;
};

constexpr CommandName COMMANDS[] = {
    {"list", CliCommand::List},   {"version", CliCommand::Version}, {"get", CliCommand::Get},
    {"reset", CliCommand::Reset}, {"set", CliCommand::Set},         {"save", CliCommand::Save},
    {"apply", CliCommand::Apply}, {"diff", CliCommand::Diff},       {"watch", CliCommand::Watch},
};

CliCommand CommandOf(const char* word) {
    for (const CommandName& command : COMMANDS)
        if (std::strcmp(command.Name, word) == 0)
            return command.Command;
    return CliCommand::None;
}

// What a command takes after its name, and the options that make sense with it.
bool CheckArguments(const CliOptions& o, std::string& error) {
    const CliCommand c = o.Command;
    const std::size_t n = o.Arguments.size();
    const bool takesFile = c == CliCommand::Save || c == CliCommand::Apply || c == CliCommand::Diff;
    if (takesFile && n != 1) {
        error = "this command takes one FILE";
        return false;
    }
    if (c == CliCommand::Set && n == 0) {
        error = "set takes at least one KEY=VALUE";
        return false;
    }
    if (!takesFile && c != CliCommand::Set && n != 0) {
        error = "unexpected argument '" + o.Arguments.front() + "'";
        return false;
    }
    const int ways = (o.Port != 0) + (o.Hid ? 1 : 0) + (o.Device.empty() ? 0 : 1) + (o.All ? 1 : 0);
    if (ways > 1) {
        error = "name one reader: --port, --hid, --device or --all";
        return false;
    }
    if ((o.Baud != 0 || o.AutoBaud) && o.Port == 0 && o.Device.empty()) {
        error = "--baud goes with --port or --device";
        return false;
    }
    if (o.All && c != CliCommand::Get && c != CliCommand::Apply && c != CliCommand::Diff) {
        error = "--all goes with get, apply and diff";
        return false;
    }
    if (o.Force && c != CliCommand::Apply && c != CliCommand::Set) {
        error = "--force goes with apply and set";
        return false;
    }
    if (o.Expect >= 0 && c != CliCommand::List && !o.All) {
        error = "--expect goes with list and --all";
        return false;
    }
    if (o.Jobs > 0 && c != CliCommand::List && !o.All) {
        error = "--jobs goes with list and --all";
        return false;
    }
    if (o.MemberReportFd >= 0 && ((o.Port == 0 && o.Device.empty()) || o.All ||
                                  (c != CliCommand::List && c != CliCommand::Get &&
                                   c != CliCommand::Apply && c != CliCommand::Diff))) {
        error = std::string(MEMBER_OPTION) + " is for the runs --all and list start";
        return false;
    }
    if (o.DryRun && c != CliCommand::Apply && c != CliCommand::Set) {
        error = "--dry-run goes with apply and set";
        return false;
    }
    if (o.ShowCardNumbers && c != CliCommand::Watch) {
        error = "--show-card-numbers goes with watch";
        return false;
    }
    if (c != CliCommand::List && ways == 0 && !o.DryRun) {
        error = "which reader? Give --port COMn, --hid, --device PATH or --all "
                "(stripewright-cli list shows the readers)";
        return false;
    }
    return true;
}

// The value of an option: the rest of "--name=value" or the next word.
bool TakeValue(int argc, const char* const* argv, int& i, const char* inlineValue,
               std::string& value) {
    if (inlineValue != nullptr) {
        value = inlineValue;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    value = argv[++i];
    return true;
}

bool ParseBaud(const std::string& text, CliOptions& o) {
    if (text == "auto") {
        o.AutoBaud = true;
        return true;
    }
    char* end = nullptr;
    const long rate = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || BaudItemOfRate(static_cast<int>(rate)) < 0 ||
        rate > 1000000)
        return false;
    o.Baud = static_cast<int>(rate);
    return true;
}

bool DigitsOnly(const std::string& text) {
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// A count on the command line (--expect, --jobs): digits alone, no sign or spaces, as --timeout's
// whole seconds are; false unless within [least, most].
bool ParseCount(const std::string& text, long least, long most, int& count) {
    if (text.empty() || !DigitsOnly(text) || text.size() > 6)
        return false;
    const long n = std::stol(text);
    if (n < least || n > most)
        return false;
    count = static_cast<int>(n);
    return true;
}

// SECONDS as whole milliseconds: digits with at most one decimal point, from 0.05 (no reader's
// answer comes sooner, so a shorter wait would call a working reader silent) up to 600 (digits
// past the millisecond are dropped).
bool ParseTimeout(const std::string& text, unsigned& milliseconds) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || !DigitsOnly(whole) || !DigitsOnly(fraction))
        return false;
    // Past three digits before the point (leading zeros aside) is past 600 s.
    const std::size_t first = whole.find_first_not_of('0');
    if (first != std::string::npos && whole.size() - first > 3)
        return false;
    unsigned long total = whole.empty() ? 0 : std::stoul(whole) * 1000;
    total += std::stoul((fraction + "000").substr(0, 3));
    if (total < 50 || total > 600000)
        return false;
    milliseconds = static_cast<unsigned>(total);
    return true;
}

} // namespace

const char* CommandWord(CliCommand command) {
    for (const CommandName& name : COMMANDS)
        if (name.Command == command)
            return name.Name;
    return nullptr;
}

const char* CliUsage() {
    static const std::string text = UsageText();
    return text.c_str();
}

unsigned ParseComName(const std::string& text) {
    if (text.size() < 4 || strncasecmp(text.c_str(), "COM", 3) != 0)
        return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str() + 3, &end, 10);
    if (*end != '\0' || text[3] < '1' || text[3] > '9' || number > 255)
        return 0;
    return static_cast<unsigned>(number);
}

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.size() < 2 || word[0] != '-') {
            if (o.Command == CliCommand::None) {
                o.Command = CommandOf(word.c_str());
                if (o.Command == CliCommand::None) {
                    error = "unknown command '" + word + "'";
                    return false;
                }
            } else {
                o.Arguments.push_back(word);
            }
            continue;
        }
        const std::size_t equals = word.find('=');
        const char* inlineValue = equals == std::string::npos ? nullptr : argv[i] + equals + 1;
        const std::string name = word.substr(0, equals);
        std::string value;
        if (name == "--help" || name == "-h") {
            o.Help = true;
        } else if (name == "--version") {
            o.Version = true;
        } else if (name == "--hid") {
            o.Hid = true;
        } else if (name == "--all") {
            o.All = true;
        } else if (name == "--json") {
            o.Json = true;
        } else if (name == "--dry-run") {
            o.DryRun = true;
        } else if (name == "--force") {
            o.Force = true;
        } else if (name == "--expect") {
            if (!TakeValue(argc, argv, i, inlineValue, value) ||
                !ParseCount(value, 0, 10000, o.Expect)) {
                error = "--expect takes a number of readers, 0 or more";
                return false;
            }
        } else if (name == "--jobs" || name == MEMBER_OPTION) {
            const bool jobs = name == "--jobs";
            if (!TakeValue(argc, argv, i, inlineValue, value) ||
                !ParseCount(value, jobs ? 1 : 0, 10000, jobs ? o.Jobs : o.MemberReportFd)) {
                error = jobs ? "--jobs takes a number of readers, 1 or more"
                             : name + " takes a descriptor";
                return false;
            }
        } else if (name == "--show-card-numbers") {
            o.ShowCardNumbers = true;
        } else if (name == "--port") {
            if (!TakeValue(argc, argv, i, inlineValue, value) ||
                (o.Port = ParseComName(value)) == 0) {
                error = "--port takes a COM port name, COM1 to COM255";
                return false;
            }
        } else if (name == "--baud") {
            if (!TakeValue(argc, argv, i, inlineValue, value) || !ParseBaud(value, o)) {
                error = "--baud takes " + RateListText(READER_BAUD_RATES) + " or auto";
                return false;
            }
        } else if (name == "--timeout") {
            if (!TakeValue(argc, argv, i, inlineValue, value) ||
                !ParseTimeout(value, o.TimeoutMs)) {
                error = "--timeout takes a number of seconds from 0.05 up to 600, e.g. 2 or 0.5";
                return false;
            }
        } else if (name == "--device") {
            if (!TakeValue(argc, argv, i, inlineValue, value) || value.empty()) {
                error = "--device takes the path of a hidraw node or a serial device";
                return false;
            }
            o.Device = value;
        } else {
            error = "unknown option '" + word + "'";
            return false;
        }
        if (inlineValue != nullptr && (name == "--help" || name == "--version" || name == "--hid" ||
                                       name == "--all" || name == "--json" || name == "--dry-run" ||
                                       name == "--show-card-numbers" || name == "--force")) {
            error = "option '" + name + "' takes no value";
            return false;
        }
    }
    if (o.Help || o.Version)
        return true;
    if (o.Command == CliCommand::None) {
        error = "no command given";
        return false;
    }
    return CheckArguments(o, error);
}
