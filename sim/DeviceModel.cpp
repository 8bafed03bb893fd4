/*
 * Turns a request frame into a reply, and a card swipe into output bytes with a route, using one
 * held configuration. A frame is first tested for size and check byte; then its two command bytes
 * pick a table row, whose handler checks any values, reads or changes the configuration and fills
 * in the reply. The swipe path only reads that configuration: it formats the tracks, then decides
 * by read mode and output interface where the bytes go. Nothing is sent from here, so the caller
 * has to act on the reply, a baud rate change included.
 */
#include "sim/DeviceModel.h"

#include "sim/Frames.h"

#include <cstdio>

namespace t830sim {

namespace {

// The high byte comes first on the wire, so 0x25 followed by 0x21 gives 0x2521.
uint16_t command_of(uint8_t hi, uint8_t lo) {
    return static_cast<uint16_t>(hi << 8 | lo);
}

const char* interface_name(uint8_t value) {
    switch (value) {
    case setting::kOutputUsbHid:
        return "USB HID";
    case setting::kOutputUart:
        return "UART";
    case setting::kOutputUsbKeyboard:
        return "USB keyboard";
    default:
        return "?";
    }
}

// Zero stands for no sentinel, as in format_tracks(), so it is caught before printable() would
// show it as \x00.
std::string sentinel_text(uint8_t byte) {
    if (byte == 0)
        return "none";
    return printable(Bytes{byte});
}

std::string format_text(const Config& config) {
    std::string text;
    for (int t = 0; t < 3; ++t) {
        const TrackFormat& f = config.tracks[static_cast<size_t>(t)];
        // A sentinel takes at most four characters, as in "none" or \x02, so the text of one track
        // fits the buffer with room to spare.
        char part[96];
        std::snprintf(part, sizeof part, "%strack %d %s %s suffix %u %s", t ? "; " : "", t + 1,
                      sentinel_text(f.start_sentinel).c_str(),
                      sentinel_text(f.end_sentinel).c_str(), f.suffix, f.enabled ? "on" : "off");
        text += part;
    }
    return text;
}

// Leaves answer_meaning empty, which makes handle() fill it in from the status code.
Reply refuse(uint8_t code) {
    Reply reply;
    reply.status = code;
    return reply;
}

} // namespace

std::string describe_status(uint8_t code) {
    switch (code) {
    case status::kOk:
        return "OK";
    case status::kUnknownCommand:
        return "unknown command";
    case status::kBadCheckByte:
        return "bad check byte";
    case status::kWrongLength:
        return "wrong length";
    case status::kOutOfRange:
        return "value out of range";
    case status::kBusy:
        return "busy";
    default:
        return "error";
    }
}

std::string printable(const Bytes& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        if (b == '\r') {
            text += "\\r";
        } else if (b == '\n') {
            text += "\\n";
        } else if (b < 0x20 || b >= 0x7F || b == '\\') {
            // The backslash is escaped too, as \x5C, so that one in the data cannot be mistaken
            // for the start of an escape.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b);
            text += esc;
        } else {
            text += static_cast<char>(b);
        }
    }
    return text;
}

// One row of the command table. describe_request() takes the name from it and run() the count and
// the handler, so the text and the action cannot drift apart.
struct DeviceModel::Command {
    uint16_t code;
    const char* name;
    size_t param_count; // a request with any other count is refused as the wrong length
    Reply (DeviceModel::*handler)(const uint8_t* params);
};

// Returns null for an unknown code, which both callers test for. The table is static, so the
// pointer stays valid after the return. A new command needs a row here, with a param_count that
// covers every byte its handler indexes.
const DeviceModel::Command* DeviceModel::find_command(uint16_t code) {
    static constexpr Command kCommands[] = {
        {0x2521, "get firmware version", 0, &DeviceModel::get_firmware_version},
        {0x1016, "set output interface", 1, &DeviceModel::set_output_interface},
        {0x1017, "set output package format", 16, &DeviceModel::set_package_format},
        {0x1018, "set read mode", 1, &DeviceModel::set_read_mode},
        {0x1019, "get configuration", 0, &DeviceModel::get_configuration},
        {0x1021, "reset configuration", 0, &DeviceModel::reset_configuration},
        {0x2512, "set reader baud rate", 1, &DeviceModel::set_baud_rate},
        {0x101A, "set data error output", 3, &DeviceModel::set_data_error_output},
        {0x101B, "get data error output", 0, &DeviceModel::get_data_error_output},
    };
    for (const Command& command : kCommands)
        if (command.code == code)
            return &command;
    return nullptr;
}

DeviceModel::DeviceModel(std::string firmware_version) : version_(std::move(firmware_version)) {}

// handle() calls this for refused frames too, so the frame may be of any size. Six bytes are the
// least that hold a command: the mark, two length bytes, two command bytes and the check byte.
// Whatever exceeds six is parameters, so 1B 00 03 10 18 01 11 reads as "set read mode (01)".
std::string DeviceModel::describe_request(const Bytes& frame) {
    if (frame.size() < 6)
        return "frame without command bytes";
    const Command* command = find_command(command_of(frame[3], frame[4]));
    std::string text = command ? command->name : "unknown command";
    if (frame.size() > 6)
        text += " (" + to_hex(frame.data() + 5, frame.size() - 6) + ")";
    return text;
}

// Needs only the header, as the body is not waited for, and no configuration, hence static. The
// length is in bytes 1 and 2, high byte first: 1B 01 2C declares 300.
Reply DeviceModel::too_long(const Bytes& header) {
    Reply reply = refuse(status::kWrongLength);
    reply.request_meaning = "frame header declaring " +
                            std::to_string(header.size() >= 3 ? (header[1] << 8 | header[2]) : 0) +
                            " bytes, more than the reader takes";
    reply.answer_meaning = describe_status(reply.status);
    return reply;
}

Reply DeviceModel::handle(const Bytes& frame) {
    Reply reply;
    // Counts the bytes between the length field and the check byte from the frame's real size. The
    // test against 4 keeps the unsigned subtraction from wrapping round.
    const size_t length = frame.size() < 4 ? 0 : frame.size() - 4;
    // The check byte is the XOR of all bytes before it. It is tested before the command bytes are
    // used, so that a frame failing it is not run as some other command.
    if (frame.size() < 4) {
        reply = refuse(status::kWrongLength);
    } else if (xor_of(frame.data(), frame.size() - 1) != frame.back()) {
        reply = refuse(status::kBadCheckByte);
    } else if (length < 2) {
        reply = refuse(status::kWrongLength);
    } else {
        // In 1B 00 03 10 18 01 11 the length is 3: two command bytes, then one parameter at index
        // 5.
        reply = run(frame[3], frame[4], frame.data() + 5, length - 2);
    }
    reply.request_meaning = describe_request(frame);
    if (reply.answer_meaning.empty())
        reply.answer_meaning = describe_status(reply.status);
    return reply;
}

// The count is tested before the call because the handlers index p without a bound of their own.
// For a command without parameters p points at the check byte, and the handler ignores it.
Reply DeviceModel::run(uint8_t cmd_hi, uint8_t cmd_lo, const uint8_t* p, size_t count) {
    const Command* command = find_command(command_of(cmd_hi, cmd_lo));
    if (!command)
        return refuse(status::kUnknownCommand);
    if (count != command->param_count)
        return refuse(status::kWrongLength);
    return (this->*command->handler)(p);
}

Reply DeviceModel::get_firmware_version(const uint8_t*) {
    Reply reply;
    reply.data.assign(version_.begin(), version_.end());
    reply.answer_meaning = "OK, version \"" + version_ + "\"";
    return reply;
}

Reply DeviceModel::set_output_interface(const uint8_t* p) {
    if (p[0] > setting::kOutputUsbKeyboard)
        return refuse(status::kOutOfRange);
    config_.output_interface = p[0];
    Reply reply;
    reply.answer_meaning = std::string("OK, output interface ") + interface_name(p[0]);
    return reply;
}

// Two tagged blocks: 0x2A with nine bytes (start sentinel, end sentinel and suffix of each
// track), then 0x2B with three (whether each track is output).
Reply DeviceModel::set_package_format(const uint8_t* p) {
    // Tag and length of both blocks are fixed, and so are the indexes below: the nine bytes are
    // p[2] to p[10], the three switches p[13] to p[15].
    if (p[0] != 0x2A || p[1] != 9 || p[11] != 0x2B || p[12] != 3)
        return refuse(status::kOutOfRange);
    // All tracks are checked before the first is stored, so a refused request leaves the
    // configuration as it was. The suffix is two bits, 1 for \r and 2 for \n, hence at most 3;
    // sentinels may have any value.
    for (size_t t = 0; t < 3; ++t)
        if (p[4 + 3 * t] > 3 || p[13 + t] > 1)
            return refuse(status::kOutOfRange);
    // Track 2 (t = 1), for example, takes p[5], p[6] and p[7] from the first block and p[14] from
    // the second.
    for (size_t t = 0; t < 3; ++t)
        config_.tracks[t] = {p[2 + 3 * t], p[3 + 3 * t], p[4 + 3 * t], p[13 + t]};
    Reply reply;
    reply.answer_meaning = "OK, " + format_text(config_);
    return reply;
}

Reply DeviceModel::set_read_mode(const uint8_t* p) {
    if (p[0] > setting::kReadModeAuto)
        return refuse(status::kOutOfRange);
    config_.read_mode = p[0];
    Reply reply;
    reply.answer_meaning = p[0] ? "OK, auto read" : "OK, command read";
    return reply;
}

Reply DeviceModel::get_configuration(const uint8_t*) {
    Reply reply;
    const auto record = config_.record();
    reply.data.assign(record.begin(), record.end());
    char head[96];
    std::snprintf(head, sizeof head, "OK, read mode %u, output %s, ", config_.read_mode,
                  interface_name(config_.output_interface));
    reply.answer_meaning = head + format_text(config_);
    return reply;
}

Reply DeviceModel::reset_configuration(const uint8_t*) {
    // The serial rate survives a reset: it has its own command, and resetting it would cut off
    // the host that asked.
    const uint8_t baud = config_.baud_code;
    config_ = Config{};
    config_.baud_code = baud;
    Reply reply;
    reply.answer_meaning = "OK, factory configuration restored";
    return reply;
}

// The new rate takes effect only once the answer has gone out at the old one.
Reply DeviceModel::set_baud_rate(const uint8_t* p) {
    if (p[0] > 5)
        return refuse(status::kOutOfRange);
    // config_.baud_code is left alone here: the new code travels only in the reply, and the caller
    // applies it.
    Reply reply;
    reply.new_baud_code = p[0];
    reply.answer_meaning =
        "OK, switching to " + std::to_string(rate_of_baud_code(p[0])) + " bit/s after this answer";
    return reply;
}

Reply DeviceModel::set_data_error_output(const uint8_t* p) {
    // One tagged block in the style of set_package_format(): tag 0x2C, length 1, then the value.
    if (p[0] != 0x2C || p[1] != 1 ||
        (p[2] != setting::kErrorOutputNo && p[2] != setting::kErrorOutputYes))
        return refuse(status::kOutOfRange);
    config_.data_error_output = p[2];
    Reply reply;
    reply.answer_meaning = p[2] == setting::kErrorOutputNo ? "OK, tracks read with errors left out"
                                                           : "OK, tracks read with errors sent";
    return reply;
}

Reply DeviceModel::get_data_error_output(const uint8_t*) {
    Reply reply;
    reply.data = {config_.data_error_output};
    reply.answer_meaning = "OK, data error output " + std::to_string(config_.data_error_output);
    return reply;
}

// Joins the tracks in order, each with its own sentinels and suffix; the result may be empty. With
// sentinels % and ? and suffix 3, an unreadable track whose errors are sent gives %E?\r\n.
Bytes DeviceModel::format_tracks(const Swipe& swipe) const {
    Bytes out;
    for (size_t t = 0; t < 3; ++t) {
        const TrackFormat& f = config_.tracks[t];
        const Track& track = swipe[t];
        if (!f.enabled || track.state == TrackState::Absent)
            continue;
        // With error output off, an unreadable track disappears altogether, sentinels and suffix
        // included.
        if (track.state == TrackState::Unreadable &&
            config_.data_error_output == setting::kErrorOutputNo)
            continue;
        if (f.start_sentinel)
            out.push_back(f.start_sentinel);
        if (track.state == TrackState::Unreadable)
            out.push_back('E');
        else
            out.insert(out.end(), track.data.begin(), track.data.end());
        if (f.end_sentinel)
            out.push_back(f.end_sentinel);
        if (f.suffix & 1)
            out.push_back('\r');
        if (f.suffix & 2)
            out.push_back('\n');
    }
    return out;
}

// The bytes are filled in even when no route is chosen, so the caller can still see what the card
// gave. The read mode is tested first, so its reason wins over the one for empty output.
SwipeOutcome DeviceModel::swipe(const Swipe& swipe) const {
    SwipeOutcome outcome;
    outcome.bytes = format_tracks(swipe);
    if (config_.read_mode != setting::kReadModeAuto) {
        outcome.reason = config_.read_mode == setting::kReadModeCommand
                             ? "command read mode: the card is kept until asked for"
                             : "no read mode set: the reader acts as in command read mode";
        return outcome;
    }
    if (outcome.bytes.empty()) {
        outcome.reason = "no enabled track to output";
        return outcome;
    }
    // A route is set only in this switch; the earlier returns and the default case leave the
    // initial one and give a reason instead.
    switch (config_.output_interface) {
    case setting::kOutputUsbHid:
        outcome.route = SwipeOutcome::Route::Hid;
        break;
    case setting::kOutputUart:
        outcome.route = SwipeOutcome::Route::Serial;
        break;
    case setting::kOutputUsbKeyboard:
        outcome.route = SwipeOutcome::Route::Keyboard;
        break;
    default:
        outcome.reason = "unknown output interface";
        break;
    }
    return outcome;
}

} // namespace t830sim
