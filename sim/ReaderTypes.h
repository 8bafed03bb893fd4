// Value types shared by the virtual reader's model, its API and its command-line program.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace t830sim {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kVendorId = 0x4E7A;
inline constexpr uint16_t kProductId = 0x0131;
inline constexpr uint16_t kProductIdAlt = 0x0511;

// Answer statuses. 0 is success; the others are this reader's own choice.
namespace status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x01;
inline constexpr uint8_t kBadCheckByte = 0x02;
inline constexpr uint8_t kWrongLength = 0x03;
inline constexpr uint8_t kOutOfRange = 0x04;
inline constexpr uint8_t kBusy = 0x05; // what the error-status fault answers unless told otherwise
} // namespace status

namespace setting {
inline constexpr uint8_t kOutputUsbHid = 0;
inline constexpr uint8_t kOutputUart = 1;
inline constexpr uint8_t kOutputUsbKeyboard = 2;
inline constexpr uint8_t kReadModeCommand = 0;
inline constexpr uint8_t kReadModeAuto = 1;
inline constexpr uint8_t kReadModeNotSet = 255;
inline constexpr uint8_t kErrorOutputNo = 1;
inline constexpr uint8_t kErrorOutputYes = 255;
} // namespace setting

struct TrackFormat {
    uint8_t start_sentinel = 0;
    uint8_t end_sentinel = 0;
    uint8_t suffix = 3; // bit 0: CR, bit 1: LF
    uint8_t enabled = 1;
    bool operator==(const TrackFormat&) const = default;
};

struct Config {
    uint8_t read_mode = setting::kReadModeNotSet;
    uint8_t output_interface = setting::kOutputUart;
    std::array<TrackFormat, 3> tracks{{{'%', '?', 3, 1}, {';', '?', 3, 1}, {'+', '?', 3, 1}}};
    uint8_t data_error_output = setting::kErrorOutputYes;
    uint8_t baud_code = 0; // 0..5 = 9600, 19200, 28800, 38400, 57600, 115200 bit/s

    // The 14 data bytes of the configuration answer.
    std::array<uint8_t, 14> record() const;
    bool operator==(const Config&) const = default;
};

// Rate in bit/s of a baud code 0..5, or 0 for any other code.
unsigned rate_of_baud_code(uint8_t code);
std::optional<uint8_t> baud_code_of_rate(unsigned rate);

enum class TrackState { Absent, Present, Unreadable };

struct Track {
    TrackState state = TrackState::Absent;
    std::string data; // the characters between the card's sentinels

    static Track present(std::string text) { return {TrackState::Present, std::move(text)}; }
    static Track unreadable() { return {TrackState::Unreadable, {}}; }
};

using Swipe = std::array<Track, 3>;

// Where the data of one swipe went.
struct SwipeOutcome {
    enum class Route { NotSent, Serial, Hid, Keyboard };
    Route route = Route::NotSent;
    Bytes bytes;        // the track bytes as formatted (also when nothing was sent)
    std::string reason; // why nothing was sent, when so
};

enum class FaultKind {
    None,
    Silent,          // no answer at all (the command still takes effect)
    ErrorStatus,     // the command is refused with Fault::status
    WrongFrameType,  // the answer's type byte is Fault::frame_type
    SplitAnswer,     // serial: two bursts Fault::pause apart; HID: that pause between reports
    LateAnswer,      // the answer comes Fault::delay after the request
    Garbage,         // Fault::bytes instead of the answer
    OversizedLength, // the answer declares Fault::declared_length but carries only its own data
    Unsolicited,     // card data goes out just before the answer
    ShortAnswer,     // the answer keeps only Fault::data_kept data bytes, its length fitting them
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::chrono::milliseconds pause{150};
    std::chrono::milliseconds delay{1000};
    uint8_t status = status::kBusy;
    uint8_t frame_type = 0x0C;
    uint16_t declared_length = 0xFFFF;
    size_t split_at = 0;  // bytes in the first serial burst; 0 = half the answer
    size_t data_kept = 0; // data bytes a short answer keeps
    Bytes bytes;          // garbage, or the unsolicited card data; empty = a built-in default
    int times = 0;        // answers affected before the fault clears itself; 0 = until replaced
    bool paced = false;   // serial output at the line's real speed (10 bit times a byte)
};

std::optional<FaultKind> fault_kind_from_name(const std::string& name);
const char* fault_kind_name(FaultKind kind);

enum class Endpoint { Serial, Hid };

struct ReceivedFrame {
    Endpoint endpoint = Endpoint::Serial;
    int hid_index = -1; // which HID device (index in Options::hid_devices) for Endpoint::Hid
    Bytes bytes;        // from the 0x1B mark to the check byte, as the reader took it
};

// What the reader did, for people watching it (the command-line program prints these).
struct Event {
    enum class Kind { Request, Answer, CardData, KeyboardText, Noise, Note };
    Kind kind = Kind::Note;
    Endpoint endpoint = Endpoint::Serial;
    int hid_index = -1;
    Bytes bytes;
    std::string meaning;
};

} // namespace t830sim
