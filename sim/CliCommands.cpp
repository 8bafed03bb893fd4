/*
 * Runs one typed line against the virtual reader and returns the text to print, with a flag when
 * the user wants to stop. The line is split at white space, the first word picks the command and
 * the rest goes to a parser for tracks, numbers or hex bytes. Arguments are checked before the
 * reader is called, so a mistyped command leaves it as it was. No state is held here: what lasts
 * between commands, such as the current fault, lives in the reader.
 */
#include "sim/CliCommands.h"

#include "sim/DeviceModel.h"
#include "sim/Frames.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace t830sim::cli {

namespace {

// Runs of white space count as one separator, so a blank line gives no words and several spaces
// inside a track's text later come back as one.
std::vector<std::string> split_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Takes off at most one sentinel at each end: "%B41?" becomes "B41", and text without sentinels is
// unchanged.
std::string strip_card_sentinels(std::string text) {
    if (!text.empty() && (text.front() == '%' || text.front() == ';' || text.front() == '+'))
        text.erase(0, 1);
    // Tested for emptiness again, since the text may have been a start sentinel alone.
    if (!text.empty() && text.back() == '?')
        text.pop_back();
    return text;
}

std::string config_text(const Config& c) {
    std::ostringstream out;
    const auto record = c.record();
    out << "configuration: " << to_hex(Bytes(record.begin(), record.end()))
        << " (read mode, output interface, sentinels and suffix per track, enables)\n"
        << "data error output " << unsigned{c.data_error_output} << ", serial "
        << rate_of_baud_code(c.baud_code) << " bit/s\n";
    return out.str();
}

// Builds a complete fault from the words and hands it over only once they have all passed. A value
// left out keeps the default that Fault gives it.
std::string fault_command(VirtualReader& reader, const std::vector<std::string>& words) {
    if (words.size() < 2)
        return "fault: which one? none, silent, error, wrong-type, split, late, garbage, "
               "oversized, unsolicited, short\n";
    const std::optional<FaultKind> kind = fault_kind_from_name(words[1]);
    if (!kind)
        return "fault: unknown fault '" + words[1] + "' (see help)\n";
    Fault fault;
    fault.kind = *kind;
    // Pacing is set by its own command, so it is carried over; everything else from the previous
    // fault is dropped.
    fault.paced = reader.fault().paced;
    std::optional<long> value;
    // Garbage is left out because its words are hex bytes, and "A5" would fail as a number. For a
    // kind that takes no value the word is still checked, so "fault silent abc" is refused, while
    // the 5 in "fault silent 5" is ignored.
    if (words.size() > 2 && *kind != FaultKind::Garbage) {
        value = parse_number(words[2]);
        if (!value || *value < 0)
            return "fault: '" + words[2] + "' is not a number\n";
    }
    switch (*kind) {
    case FaultKind::ErrorStatus:
        // Zero is refused here, unlike for the other kinds. The range check must come before the
        // cast, which would turn 256 into 0.
        if (value && (*value < 1 || *value > 255))
            return "fault: the status must be 1..255\n";
        if (value)
            fault.status = static_cast<uint8_t>(*value);
        break;
    case FaultKind::WrongFrameType:
        if (value && *value > 255)
            return "fault: the frame type must be 0..255\n";
        if (value)
            fault.frame_type = static_cast<uint8_t>(*value);
        break;
    case FaultKind::SplitAnswer:
        if (value)
            fault.pause = std::chrono::milliseconds(*value);
        break;
    case FaultKind::LateAnswer:
        if (value)
            fault.delay = std::chrono::milliseconds(*value);
        break;
    case FaultKind::OversizedLength:
        // The length field in the frame header is two bytes wide, so 65535 is the most it can
        // declare.
        if (value && *value > 0xFFFF)
            return "fault: the length must be 0..65535\n";
        if (value)
            fault.declared_length = static_cast<uint16_t>(*value);
        break;
    case FaultKind::ShortAnswer:
        // Zero is allowed and leaves a frame of type, length and status with no data.
        if (value && *value > 255)
            return "fault: a short answer keeps 0..255 data bytes\n";
        if (value)
            fault.data_kept = static_cast<size_t>(*value);
        break;
    case FaultKind::Garbage:
        // Without hex words the bytes stay empty, which makes garbage_of fall back on its built-in
        // pattern.
        if (words.size() > 2) {
            auto bytes = parse_hex_bytes({words.begin() + 2, words.end()});
            if (!bytes)
                return "fault: garbage takes hex bytes, e.g. fault garbage A5 5A\n";
            fault.bytes = *bytes;
        }
        break;
    default:
        break;
    }
    // The first change to the reader; each error above returns before it.
    reader.set_fault(fault);
    return std::string("fault set: ") + fault_kind_name(fault.kind) + "\n";
}

} // namespace

std::optional<long> parse_number(const std::string& text) {
    // More than two characters are required, so a bare "0x" is taken as decimal and then fails on
    // the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // The cap counts leading zeros too. The largest decimal value, 999999999, fits even a 32-bit
    // long, so stol does not throw on it.
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    // stol itself would accept a sign or leading spaces and stop quietly at trailing letters, so
    // each character is checked first. This is also why no negative number comes out.
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    // The base is given outright, so "010" is ten and not octal eight.
    return std::stol(digits, nullptr, hex ? 16 : 10);
}

// The words are joined before they are cut into pairs, so "1C 00", "1C00" and "1 C0 0" all give
// the same two bytes. A 0x prefix is refused, as x is not a hex digit.
std::optional<Bytes> parse_hex_bytes(const std::vector<std::string>& words) {
    std::string digits;
    for (const std::string& w : words)
        digits += w;
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        // strtoul would return 0 for a bad pair instead of failing, so both characters are tested
        // beforehand.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    return bytes;
}

// Returns an empty string on success, otherwise the error text. The swipe is cleared first and the
// tracks are filled in last, so after an error it holds none of the words' data.
std::string parse_swipe(const std::vector<std::string>& words, Swipe& swipe) {
    swipe = Swipe{};
    if (words.empty()) {
        swipe = test_card();
        return "";
    }
    // The track that words without a prefix are added to; -1 until the first prefix has been seen.
    int current = -1;
    std::string texts[3];
    bool given[3] = {false, false, false};
    for (const std::string& w : words) {
        // A word that starts like "2=" opens a track wherever it stands, so track text cannot hold
        // such a word after a space.
        if (w.size() >= 2 && w[1] == '=' && w[0] >= '1' && w[0] <= '3') {
            current = w[0] - '1';
            if (given[current])
                return "track " + std::string(1, w[0]) + " is given twice";
            given[current] = true;
            texts[current] = w.substr(2);
        } else if (current < 0) {
            return "expected 1=TEXT, 2=TEXT or 3=TEXT, not '" + w + "'";
        } else {
            // Puts back the space that the splitting removed: "1=%B41^DOE" and "JOHN?" become
            // "%B41^DOE JOHN?". Sentinels are therefore stripped only after the whole text has
            // been gathered.
            texts[current] += " " + w;
        }
    }
    for (size_t t = 0; t < 3; ++t) {
        // A track that is not given, is empty as in "1=" or is "-" keeps the value it got when the
        // swipe was cleared.
        if (!given[t] || texts[t].empty() || texts[t] == "-")
            continue;
        if (texts[t] == "!")
            swipe[t] = Track::unreadable();
        else
            swipe[t] = Track::present(strip_card_sentinels(texts[t]));
    }
    return "";
}

// A blank line and a successful send or report give empty output, so the caller must not take
// empty output for a failure.
CommandResult run_command(VirtualReader& reader, const std::string& line) {
    const std::vector<std::string> words = split_words(line);
    CommandResult result;
    if (words.empty())
        return result;
    const std::string& cmd = words[0];
    if (cmd == "quit" || cmd == "exit") {
        result.quit = true;
    } else if (cmd == "help" || cmd == "?") {
        result.output = command_help();
    } else if (cmd == "swipe") {
        Swipe swipe;
        if (std::string err = parse_swipe({words.begin() + 1, words.end()}, swipe); !err.empty()) {
            result.output = "swipe: " + err + "\n";
            return result;
        }
        const SwipeOutcome outcome = reader.swipe(swipe);
        using Route = SwipeOutcome::Route;
        // A reason counts as not sent whatever the route says. A swipe that went out over the
        // keyboard route prints nothing at all.
        if (outcome.route == Route::NotSent || !outcome.reason.empty())
            result.output = "swipe: nothing sent to the host (" + outcome.reason + ")\n";
        else if (outcome.route != Route::Keyboard)
            result.output = std::string("swipe: sent over ") +
                            (outcome.route == Route::Hid ? "USB HID" : "the serial line") + "\n";
    } else if (cmd == "unplug") {
        reader.unplug();
        result.output = "unplugged\n";
    } else if (cmd == "plug") {
        const std::string err = reader.plug();
        result.output = err.empty() ? "plugged in\n" : "plug: " + err + "\n";
    } else if (cmd == "fault") {
        result.output = fault_command(reader, words);
    } else if (cmd == "pace") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
            result.output = "pace: say 'pace on' or 'pace off'\n";
            return result;
        }
        // Starts from the current fault and changes only the pacing, so a fault set earlier stays
        // in force.
        Fault fault = reader.fault();
        fault.paced = words[1] == "on";
        reader.set_fault(fault);
        result.output =
            std::string("serial output ") + (fault.paced ? "paced" : "not paced") + "\n";
    } else if (cmd == "config") {
        result.output = config_text(reader.config());
    } else if (cmd == "send" || cmd == "report") {
        const auto bytes = parse_hex_bytes({words.begin() + 1, words.end()});
        if (!bytes) {
            result.output = cmd + ": give the bytes in hex, e.g. " + cmd + " 1C 00 01 00\n";
            return result;
        }
        // The same bytes go either to the serial line or out as one input report; the reader's
        // answer tells whether that way out was there.
        const bool sent =
            cmd == "send" ? reader.send_serial_bytes(*bytes) : reader.send_input_report(*bytes);
        if (!sent)
            result.output = cmd == "send" ? "send: there is no serial port\n"
                                          : "report: no HID device, or more than 64 bytes\n";
    } else {
        result.output = "unknown command '" + cmd + "'; type help\n";
    }
    return result;
}

// The text lives as long as the program and must not be freed. It repeats the command and fault
// names that run_command and fault_command deal with, so a change there needs one here.
const char* command_help() {
    return "Commands:\n"
           "  swipe [1=TEXT] [2=TEXT] [3=TEXT]  swipe a card; TEXT is a track's data (its own\n"
           "                                    sentinels may be given and are stripped), '!'\n"
           "                                    an unreadable track; 'swipe' alone: a test card\n"
           "                                    e.g. swipe 1=%B4111111111111111^DOE/J^2512? "
           "2=;4111111111111111=2512? 3=!\n"
           "  fault NAME [VALUE]                none | silent | error [STATUS] |\n"
           "                                    wrong-type [TYPE] | split [PAUSE_MS] |\n"
           "                                    late [DELAY_MS] | garbage [HEX...] |\n"
           "                                    oversized [LENGTH] | unsolicited |\n"
           "                                    short [DATA_BYTES]\n"
           "  pace on|off                       serial output at the line's real speed\n"
           "  unplug, plug                      pull the cable, put it back\n"
           "  send HEX...                       raw bytes on the serial line\n"
           "  report HEX...                     one raw input report (up to 64 bytes) over HID\n"
           "  config                            show the configuration\n"
           "  help                              this list\n"
           "  quit                              stop the virtual reader: its ports go away; a\n"
           "                                    dialog connected to it stays open until closed\n";
}

} // namespace t830sim::cli
