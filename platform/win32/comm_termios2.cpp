// The kernel's termios2 interface, which glibc's <termios.h> does not offer and clashes with.
#include "platform/win32/comm_line.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace win32 {

static_assert(LineSettings::cc_count == NCCS, "kernel control characters");
static_assert(sizeof(SavedLine::bytes) == sizeof(termios2), "kernel line state");

namespace {

struct RateBits {
    unsigned bits;
    std::uint32_t rate;
};

const RateBits rates[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};

// Rates older drivers leave only in the CBAUD bits.
std::uint32_t rate_of(unsigned bits) {
    for (const auto& r : rates)
        if (r.bits == bits)
            return r.rate;
    return 0;
}

// A standard rate goes in as its B constant, so that programs reading the settings through the
// C library see it; any other as a number.
unsigned bits_of(std::uint32_t rate) {
    for (const auto& r : rates)
        if (r.rate == rate)
            return r.bits;
    return BOTHER;
}

} // namespace

bool read_line_settings(int fd, LineSettings& settings) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    settings.iflag = t.c_iflag;
    settings.oflag = t.c_oflag;
    settings.cflag = t.c_cflag;
    settings.lflag = t.c_lflag;
    settings.line = t.c_line;
    std::memcpy(settings.cc, t.c_cc, sizeof settings.cc);
    settings.ospeed = t.c_ospeed != 0 ? t.c_ospeed : rate_of(t.c_cflag & CBAUD);
    settings.ispeed = t.c_ispeed != 0 ? t.c_ispeed : settings.ospeed;
    return true;
}

bool write_line_settings(int fd, const LineSettings& settings) {
    termios2 t{};
    t.c_iflag = settings.iflag;
    t.c_oflag = settings.oflag;
    t.c_lflag = settings.lflag;
    t.c_line = settings.line;
    std::memcpy(t.c_cc, settings.cc, sizeof t.c_cc);
    t.c_cflag = settings.cflag & ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= bits_of(settings.ospeed);
    t.c_ospeed = settings.ospeed;
    // An input rate of B0 means "the output rate".
    if (settings.ispeed != settings.ospeed && settings.ispeed != 0) {
        t.c_cflag |= bits_of(settings.ispeed) << IBSHIFT;
        t.c_ispeed = settings.ispeed;
    }
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool save_line(int fd, SavedLine& saved) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    std::memcpy(saved.bytes, &t, sizeof t);
    return true;
}

bool restore_line(int fd, const SavedLine& saved) {
    termios2 t{};
    std::memcpy(&t, saved.bytes, sizeof t);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace win32
