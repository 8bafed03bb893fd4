// The client's own line settings through termios2, so that 28800 bit/s can be asked for too.
// Apart from the other helpers because <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace simtest {

bool set_client_line(int fd, unsigned rate, unsigned stop_bits) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSTOPB);
    t.c_cflag |= BOTHER | (stop_bits == 2 ? CSTOPB : 0);
    t.c_ospeed = rate;
    t.c_ispeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace simtest
