/*
 * Turns argv into a filled CliOptions, or into one sentence saying what is wrong, and builds the
 * help text. ParseCliOptions walks the words once: words with a dash go to TakeOption, which looks
 * them up in the Flags table and stores their value, while the rest become the command and its
 * arguments. Combinations are judged only after the walk, by CheckArguments, so options may stand
 * before or after the command. The command rows drive both sides: the help lists them, and the
 * checks ask them which options and arguments they take. Nothing here opens a reader or prints.
 */
#include "tools/cli/CliOptions.h"

#include "protocol/RateList.h"
#include "protocol/ReaderFacts.h"
#include "tools/cli/CliOutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The help's lists: a name in the first 20 columns, its text wrapped at 88.
constexpr std::size_t HELP_INDENT = 20;
// Counted in characters of the whole line, indent included.
constexpr std::size_t HELP_WIDTH = 88;

std::string HelpEntry(std::string head, const std::string& text) {
    // Pads a short head to the text column, but also cuts a longer one: a command's Usage, which
    // gets two spaces in front, must stay under 18 characters to be whole and keep a blank before
    // its text.
    head.resize(HELP_INDENT, ' ');
    std::string out;
    std::string line = head;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The first test asks whether the line already holds a word. Without it, a word too long
        // for the width would push out a line with nothing but the indent. At 80 characters a
        // 7-letter word still fits (80 + 1 + 7 = 88), and one of 8 letters moves to the next line.
        if (line.size() > HELP_INDENT && line.size() + 1 + word.size() > HELP_WIDTH) {
            out += line + "\n";
            line = std::string(HELP_INDENT, ' ');
        }
        line += (line.size() > HELP_INDENT ? " " : "") + word;
        // A line break in the text ends the line there.
        if (end < text.size() && text[end] == '\n') {
            out += line + "\n";
            line = std::string(HELP_INDENT, ' ');
        }
        // Steps over the separator; after the last word this lands past the end of the text, which
        // ends the loop.
        start = end + 1;
    }
    // The line in progress is still unwritten here, so even an empty text yields its head. A text
    // ending in a line break would add a line of blanks.
    return out + line + "\n";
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
// From the commands to `--baud`.
const char USAGE_READER[] = "\n"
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
    std::string text = USAGE_TOP;
    for (const CommandRow& command : CommandRows())
        text += HelpEntry(std::string("  ") + command.Usage, command.Help);
    // The baud and product entries are composed at run time from the same tables the program works
    // with, so a rate added to the list shows up here and in --baud's refusal without an edit to
    // the help.
    return text + USAGE_READER +
           HelpEntry(
               "  --baud RATE|auto",
               "the rate to open the COM port at: " + RateListText(READER_BAUD_RATES, " or ") +
                   "; without it the rate is found, " +
                   std::to_string(BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)) +
                   " (the dialog's default) first, then the others with short waits; "
                   "auto tries them all in turn") +
           "  --hid             the reader over USB HID (product " + ProductIdsText(", then ") +
           ")\n" + USAGE_REST;
}

// "apply and set": the commands that take `option`, those that also serve --all named first.
std::string CommandsTaking(CommandOption option) {
    std::vector<const CommandRow*> rows;
    for (const CommandRow& command : CommandRows())
        if (command.TakesOption(option))
            rows.push_back(&command);
    // Stable, so that within each of the two groups the names keep the order of the command table.
    std::stable_partition(rows.begin(), rows.end(),
                          [](const CommandRow* row) { return row->TakesOption(OPTION_ALL); });
    std::string text;
    // The separator is chosen by position: one name stands alone, two give "a and b", three give
    // "a, b and c".
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += (i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + std::string(rows[i]->Name);
    return text;
}

// What follows the command's name, as its row says.
bool CheckCommandArguments(const CliOptions& o, std::string& error) {
    // Command must not be null here or in the checks below; ParseCliOptions makes sure of that
    // before it calls CheckArguments.
    const CommandRow& c = *o.Command;
    const std::size_t n = o.Arguments.size();
    if (c.Arguments == Takes::File && n != 1)
        error = "this command takes one FILE";
    else if (c.Arguments == Takes::Assignments && n == 0)
        error = std::string(c.Name) + " takes at least one KEY=VALUE";
    else if (c.Arguments == Takes::Nothing && n != 0)
        error = "unexpected argument '" + o.Arguments.front() + "'";
    // The result is read off the message, so `error` has to be empty on entry: a text left from
    // before would count as a refusal.
    return error.empty();
}

// The options only some commands take: each given to a command whose row does not take it is
// refused.
bool CheckCommandOptions(const CliOptions& o, std::string& error) {
    const CommandRow& c = *o.Command;
    // "Given" is worked out from each field's unset value: -1 for Expect, since 0 is a valid
    // count, and 0 for Jobs, whose least value is 1. Both count as given only without --all,
    // because --all takes them itself, and its own entry, which comes first, has then settled
    // whether the command takes --all.
    const struct {
        bool Given;
        CommandOption Option;
        const char* Name;
    } options[] = {
        {o.All, OPTION_ALL, "--all"},
        {o.Force, OPTION_FORCE, "--force"},
        {o.Expect >= 0 && !o.All, OPTION_COUNTS, "--expect"},
        {o.Jobs > 0 && !o.All, OPTION_COUNTS, "--jobs"},
        {o.DryRun, OPTION_DRY_RUN, "--dry-run"},
        {o.ShowCardNumbers, OPTION_SHOW_CARD_NUMBERS, "--show-card-numbers"},
    };
    for (const auto& option : options)
        if (option.Given && !c.TakesOption(option.Option)) {
            // For the two counts the message also names --all, because adding it is another way to
            // make them valid, on a command that takes it.
            error = std::string(option.Name) + " goes with " + CommandsTaking(option.Option) +
                    (option.Option == OPTION_COUNTS ? " and --all" : "");
            return false;
        }
    return true;
}

// What a command takes after its name, and the options that make sense with it.
bool CheckArguments(const CliOptions& o, std::string& error) {
    // The order of the checks decides which message a command line with several mistakes gets:
    // arguments first, then the choice of reader, then the options.
    if (!CheckCommandArguments(o, error))
        return false;
    // Counts the different ways used, not the words: --port given twice is still one way, and the
    // last one holds.
    const int ways = (o.Port != 0) + (o.Hid ? 1 : 0) + (o.Device.empty() ? 0 : 1) + (o.All ? 1 : 0);
    if (ways > 1) {
        error = "name one reader: --port, --hid, --device or --all";
        return false;
    }
    // A rate means something only for one named port or device, so it is refused with --hid, with
    // --all and when no reader is named.
    if ((o.Baud != 0 || o.AutoBaud) && o.Port == 0 && o.Device.empty()) {
        error = "--baud goes with --port or --device";
        return false;
    }
    if (!CheckCommandOptions(o, error))
        return false;
    // A member serves one reader of a run that serves many: list's or --all's.
    if (o.MemberReportFd >= 0 &&
        ((o.Port == 0 && o.Device.empty()) || o.All ||
         !(o.Command->TakesOption(OPTION_ALL) || o.Command->TakesOption(OPTION_COUNTS)))) {
        error = std::string(MEMBER_OPTION) + " is for the runs --all and list start";
        return false;
    }
    // A dry run may go without a reader. CheckCommandOptions has already refused --dry-run for
    // commands that don't take it, so the exemption reaches no others.
    if (o.Command->What != Needs::Nothing && ways == 0 && !o.DryRun) {
        error = "which reader? Give --port COMn, --hid, --device PATH or --all "
                "(stripewright-cli list shows the readers)";
        return false;
    }
    return true;
}

// The value of an option: the rest of "--name=value" or the next word.
bool TakeValue(int argc, const char* const* argv, int& i, const char* inlineValue,
               std::string& value) {
    // Null means the word had no "="; "--device=" gives an empty string instead, which is taken as
    // the value, so the next word is left alone.
    if (inlineValue != nullptr) {
        value = inlineValue;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    // Moves the caller's index too, so that the loop in ParseCliOptions doesn't read the value
    // again as a command or argument. The word is taken even if it starts with a dash.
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
    // The upper bound is needed beside the list lookup, because the lookup sees the rate cut to an
    // int: with a 64-bit long, 4294976896 would become 9600 and pass.
    if (text.empty() || *end != '\0' || BaudItemOfRate(static_cast<int>(rate)) < 0 ||
        rate > 1000000)
        return false;
    o.Baud = static_cast<int>(rate);
    return true;
}

bool DigitsOnly(const std::string& text) {
    // True for an empty text as well, so callers that need a digit test for that themselves.
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// A count on the command line (--expect, --jobs): digits alone, no sign or spaces, as --timeout's
// whole seconds are; false unless within [least, most].
bool ParseCount(const std::string& text, long least, long most, int& count) {
    // At most six characters, leading zeros included, so std::stol can't throw for a number out of
    // range.
    if (text.empty() || !DigitsOnly(text) || text.size() > 6)
        return false;
    const long n = std::stol(text);
    if (n < least || n > most)
        return false;
    // Written only on success; a refused text leaves the count as it was.
    count = static_cast<int>(n);
    return true;
}

// SECONDS as whole milliseconds: digits with at most one decimal point, from 0.05 (no reader's
// answer comes sooner, so a shorter wait would call a working reader silent) up to 600 (digits
// past the millisecond are dropped).
bool ParseTimeout(const std::string& text, unsigned& milliseconds) {
    const std::size_t point = text.find('.');
    // Without a point, find gives npos and the whole text is taken. With two, as in "1.2.3", the
    // fraction is "2.3" and fails the digit test.
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // One side of the point may be missing: ".5" is 500 ms and "5." is 5000 ms, but a point alone
    // or an empty text is refused.
    if ((whole.empty() && fraction.empty()) || !DigitsOnly(whole) || !DigitsOnly(fraction))
        return false;
    // Past three digits before the point (leading zeros aside) is past 600 s.
    const std::size_t first = whole.find_first_not_of('0');
    // Checked before the conversion, so that a very long number can't make std::stoul throw.
    // "000600" has three digits that count and passes; "1000" has four and doesn't.
    if (first != std::string::npos && whole.size() - first > 3)
        return false;
    unsigned long total = whole.empty() ? 0 : std::stoul(whole) * 1000;
    // Padding with zeros and keeping three digits turns the fraction into milliseconds: "5"
    // becomes "500", and "0599" becomes "059", so 0.0599 is 59 ms.
    total += std::stoul((fraction + "000").substr(0, 3));
    // Tested after the extra digits are dropped: 0.0499 is 49 ms and refused, 600.0009 is 600000
    // ms and accepted.
    if (total < 50 || total > 600000)
        return false;
    milliseconds = static_cast<unsigned>(total);
    return true;
}

// An option of the command line: a switch, or an option with a value that `Take` reads into
// the options (false when the value is not one it takes, which `Refusal` then says).
struct Flag {
    const char* Name;
    // Exactly one of Switch and Take is set in each entry; TakeOption looks at Switch first and
    // calls Take without a null test when there is none.
    bool CliOptions::*Switch;
    // A plain function pointer, so the lambdas in the table can't capture anything; all they need
    // comes in as arguments.
    bool (*Take)(const std::string& value, CliOptions& o);
    std::string Refusal;
};

const std::vector<Flag>& Flags() {
    // Built once, on the first call. TakeOption takes begin and end from separate calls, which
    // works only because both return this same vector.
    static const std::vector<Flag> flags = {
        {"--help", &CliOptions::Help, nullptr, ""},
        {"-h", &CliOptions::Help, nullptr, ""},
        {"--version", &CliOptions::Version, nullptr, ""},
        {"--hid", &CliOptions::Hid, nullptr, ""},
        {"--all", &CliOptions::All, nullptr, ""},
        {"--json", &CliOptions::Json, nullptr, ""},
        {"--dry-run", &CliOptions::DryRun, nullptr, ""},
        {"--force", &CliOptions::Force, nullptr, ""},
        {"--show-card-numbers", &CliOptions::ShowCardNumbers, nullptr, ""},
        {"--expect", nullptr,
         [](const std::string& v, CliOptions& o) { return ParseCount(v, 0, 10000, o.Expect); },
         "--expect takes a number of readers, 0 or more"},
        {"--jobs", nullptr,
         [](const std::string& v, CliOptions& o) { return ParseCount(v, 1, 10000, o.Jobs); },
         "--jobs takes a number of readers, 1 or more"},
        {MEMBER_OPTION, nullptr,
         [](const std::string& v, CliOptions& o) {
             return ParseCount(v, 0, 10000, o.MemberReportFd);
         },
         std::string(MEMBER_OPTION) + " takes a descriptor"},
        {"--port", nullptr,
         [](const std::string& v, CliOptions& o) { return (o.Port = ParseComName(v)) != 0; },
         "--port takes a COM port name, COM1 to COM255"},
        {"--baud", nullptr, ParseBaud,
         "--baud takes " + RateListText(READER_BAUD_RATES) + " or auto"},
        {"--timeout", nullptr,
         [](const std::string& v, CliOptions& o) { return ParseTimeout(v, o.TimeoutMs); },
         "--timeout takes a number of seconds from 0.05 up to 600, e.g. 2 or 0.5"},
        {"--device", nullptr,
         [](const std::string& v, CliOptions& o) {
             // Stored before the test, but an empty path never gets further: the refusal ends the
             // parse. It has to be refused, since an empty Device means elsewhere that the option
             // wasn't given.
             o.Device = v;
             return !v.empty();
         },
         "--device takes the path of a hidraw node or a serial device"},
    };
    return flags;
}

// The option in argv[i] ("--name", "--name=value", or "--name" and its value next): false with
// `error` saying what is wrong.
bool TakeOption(int argc, const char* const* argv, int& i, CliOptions& o, std::string& error) {
    const std::string word = argv[i];
    const std::size_t equals = word.find('=');
    // Points into argv just past the first "=", so later ones stay in the value:
    // "--device=/dev/a=b" gives "/dev/a=b".
    const char* inlineValue = equals == std::string::npos ? nullptr : argv[i] + equals + 1;
    const std::string name = word.substr(0, equals);
    const auto flag = std::find_if(Flags().begin(), Flags().end(),
                                   [&name](const Flag& f) { return name == f.Name; });
    if (flag == Flags().end()) {
        error = "unknown option '" + word + "'";
        return false;
    }
    if (flag->Switch != nullptr) {
        // Set even when an inline value is about to be refused; on false the caller must not use
        // the options, which may be partly filled.
        o.*flag->Switch = true;
        if (inlineValue != nullptr)
            error = "option '" + name + "' takes no value";
        return inlineValue == nullptr;
    }
    std::string value;
    // A missing value and one that Take turns down share the same message, which says what the
    // option accepts.
    if (!TakeValue(argc, argv, i, inlineValue, value) || !flag->Take(value, o)) {
        error = flag->Refusal;
        return false;
    }
    return true;
}

} // namespace

const char* CliUsage() {
    // Static, so the pointer handed out stays valid after the return, and the text is composed
    // once.
    static const std::string text = UsageText();
    return text.c_str();
}

unsigned ParseComName(const std::string& text) {
    // The length test also guarantees that text[3], read below, is a character of the name.
    if (text.size() < 4 || strncasecmp(text.c_str(), "COM", 3) != 0)
        return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str() + 3, &end, 10);
    // The first digit is tested because strtoul would accept a space, a sign or a leading zero:
    // "COM 3", "COM+3" and "COM03" all give 0. A number too big for strtoul comes back as its
    // maximum, so the 255 limit catches it.
    if (*end != '\0' || text[3] < '1' || text[3] > '9' || number > 255)
        return 0;
    return static_cast<unsigned>(number);
}

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" is too short to be an option and is treated as a command or argument.
        if (word.size() >= 2 && word[0] == '-') {
            if (!TakeOption(argc, argv, i, o, error))
                return false;
        } else if (o.Command != nullptr) {
            // Kept in order and unchecked for now; whether the command takes them is decided once
            // all words are read.
            o.Arguments.push_back(word);
        } else if ((o.Command = CommandNamed(word)) == nullptr) {
            error = "unknown command '" + word + "'";
            return false;
        }
    }
    // Returns ahead of the checks, so --help works without a command or a reader. An unknown
    // option or a bad value anywhere on the line has still failed in the loop above.
    if (o.Help || o.Version)
        return true;
    if (o.Command == nullptr) {
        error = "no command given";
        return false;
    }
    return CheckArguments(o, error);
}
