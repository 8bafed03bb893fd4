/*
 * Converts between a terminal's termios2 structure and plain numbers. One function reads the rates
 * and stop bits into LineSettings, the other switches a terminal to raw mode at a given rate. Both
 * fetch the current structure first and return false when an ioctl fails.
 */
#include "sim/LineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace t830sim {

namespace {

unsigned rate_of_constant(unsigned constant) {
    switch (constant) {
    case B0:
        return 0;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

} // namespace

bool read_line_settings(int fd, LineSettings& settings) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    const unsigned out_constant = t.c_cflag & CBAUD;
    settings.output_rate = out_constant == BOTHER ? t.c_ospeed : rate_of_constant(out_constant);
    const unsigned in_constant = (t.c_cflag >> IBSHIFT) & CBAUD;
    // A zero input field means that input runs at the output rate. set_raw_line leaves it zero, so
    // both rates then read back equal.
    if (in_constant == 0)
        settings.input_rate = settings.output_rate; // no separate input rate: it follows
    else
        settings.input_rate = in_constant == BOTHER ? t.c_ispeed : rate_of_constant(in_constant);
    settings.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

bool set_raw_line(int fd, unsigned rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    // With BOTHER the rate comes from c_ospeed as a plain number. CBAUD had to be cleared first,
    // or the OR would mix two constants.
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
    t.c_ospeed = rate;
    t.c_ispeed = rate;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace t830sim
