// A tty's line settings in the kernel's own shape, and how a DCB maps onto them.
// Kept apart from <termios.h>: the kernel's arbitrary-rate interface cannot share a source file
// with it.
#pragma once

#include "platform/win32/comm.h"

#include <cstddef>
#include <cstdint>

namespace win32 {

// The kernel's termios2: the flag words and control characters have the values and indices of
// <termios.h>; the rates are in bits per second.
struct LineSettings {
    static constexpr std::size_t cc_count = 19;

    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t line = 0;
    std::uint8_t cc[cc_count] = {};
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
};

// A tty's state exactly as the kernel gave it, every field and flag, including those this code
// never sets: what a port is given back when it is closed, so that a console, a modem or another
// program's terminal finds its line as it left it.
struct SavedLine {
    alignas(4) std::uint8_t bytes[44] = {};
};

// comm_termios2.cpp. All return false with errno set.
bool read_line_settings(int fd, LineSettings& settings);
// Any rate: the rate travels as a number, not as one of the B constants.
bool write_line_settings(int fd, const LineSettings& settings);
bool save_line(int fd, SavedLine& saved);
bool restore_line(int fd, const SavedLine& saved);

// comm_dcb.cpp.
// Raw mode: bytes pass unchanged both ways, no echo, no signals, 8 bits, receiver on,
// modem lines ignored; a read returns as soon as one byte is there.
void make_raw(LineSettings& settings);
// Applies what the DCB says to `settings`, rate included. False, with the Win32 error in
// `error`, for a DCB that is invalid or asks for what a tty cannot do.
bool dcb_to_line(const DCB& dcb, LineSettings& settings, DWORD& error);
// Sets the members the line settings carry and leaves the others as they are.
void line_to_dcb(const LineSettings& settings, DCB& dcb);
// Whether the driver took the settings as asked: frame, flow control and a rate within 3%.
bool line_matches(const LineSettings& asked, const LineSettings& got);
// The DCB of a port that nobody has configured yet, before its line settings are filled in.
DCB default_dcb();

} // namespace win32
