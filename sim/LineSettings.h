// The host's line settings on a pseudo-terminal, through the kernel's termios2 interface so that
// rates without a classic constant (28800) work too. Kept apart because <asm/termbits.h> and
// <termios.h> cannot share a translation unit.
#pragma once

namespace t830sim {

struct LineSettings {
    unsigned output_rate = 0;
    unsigned input_rate = 0;
    unsigned stop_bits = 1;
};

// On a pty master this reads the slave's settings, which are the host's.
bool read_line_settings(int fd, LineSettings& settings);
// Raw mode, 8N1, the given rate in both directions.
bool set_raw_line(int fd, unsigned rate);

} // namespace t830sim
