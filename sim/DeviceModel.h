// The reader's configuration and its behaviour, free of any I/O: a request frame goes in, the
// status and data of its answer come out; a swipe goes in, the bytes and their route come out.
#pragma once

#include "sim/ReaderTypes.h"

#include <optional>
#include <string>

namespace t830sim {

struct Reply {
    uint8_t status = status::kOk;
    Bytes data;
    std::optional<uint8_t> new_baud_code; // to take effect once the answer is on its way
    std::string request_meaning;
    std::string answer_meaning;
};

class DeviceModel {
public:
    explicit DeviceModel(std::string firmware_version);

    // Handles one whole request frame (0x1B up to the check byte).
    Reply handle(const Bytes& frame);
    // What the answer to a frame whose header declared too long a length says.
    static Reply too_long(const Bytes& header);
    static std::string describe_request(const Bytes& frame);

    SwipeOutcome swipe(const Swipe& swipe) const;
    Bytes format_tracks(const Swipe& swipe) const;

    const Config& config() const { return config_; }
    void set_config(const Config& config) { config_ = config; }
    const std::string& firmware_version() const { return version_; }

private:
    struct Command;
    static const Command* find_command(uint16_t code);
    Reply run(uint8_t cmd_hi, uint8_t cmd_lo, const uint8_t* params, size_t count);

    // One per command; run() has checked the parameter count already.
    Reply get_firmware_version(const uint8_t* params);
    Reply set_output_interface(const uint8_t* params);
    Reply set_package_format(const uint8_t* params);
    Reply set_read_mode(const uint8_t* params);
    Reply get_configuration(const uint8_t* params);
    Reply reset_configuration(const uint8_t* params);
    Reply set_baud_rate(const uint8_t* params);
    Reply set_data_error_output(const uint8_t* params);
    Reply get_data_error_output(const uint8_t* params);

    std::string version_;
    Config config_;
};

std::string describe_status(uint8_t status);
// Printable form of card or keyboard bytes: control characters as \r, \n or \xNN.
std::string printable(const Bytes& bytes);

} // namespace t830sim
