// DCB <-> tty line settings.
#include "platform/win32/comm_line.h"

#include "platform/win32/errors.h"

#include <termios.h>

namespace win32 {

namespace {

// dcb_to_line clears these bits before setting what the DCB asks, and line_matches compares them
// afterwards. A flag added here must also be set in dcb_to_line, or each call would switch it off.
constexpr std::uint32_t frame_bits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
constexpr std::uint32_t input_bits = IXON | IXOFF | INPCK;

std::uint32_t size_bits(BYTE byte_size) {
    switch (byte_size) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

BYTE byte_size_of(std::uint32_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

bool valid(const DCB& dcb) {
    if (dcb.BaudRate == 0) // speed 0 hangs a tty up
        return false;
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY)
        return false;
    // A tty gives 1.5 stop bits only with 5 data bits (and 2 only with more), as UARTs do.
    if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5)
        return false;
    if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5)
        return false;
    if (dcb.StopBits > TWOSTOPBITS)
        return false;
    // Equal characters could not tell stop from start. They matter only with software flow control
    // on, so two zeros pass this test when fOutX and fInX are 0.
    if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar)
        return false;
    // What a tty cannot do is refused rather than ignored.
    if (!dcb.fBinary || dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fNull || dcb.fAbortOnError ||
        dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        return false;
    return true;
}

} // namespace

void make_raw(LineSettings& s) {
    s.iflag &= ~static_cast<std::uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                           ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | INPCK);
    s.oflag &= ~static_cast<std::uint32_t>(OPOST);
    s.lflag &= ~static_cast<std::uint32_t>(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE |
                                           ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    s.cflag &= ~static_cast<std::uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    s.cflag |= CS8 | CLOCAL | CREAD;
    s.cc[VMIN] = 1; // with 0 a non-blocking read of an empty tty returns 0 rather than EAGAIN
    s.cc[VTIME] = 0;
}

bool dcb_to_line(const DCB& dcb, LineSettings& s, DWORD& error) {
    // Checked before `s` is touched, so a refused DCB leaves the settings as they were. The code
    // below relies on it: size_bits, for one, takes anything but 5, 6 and 7 as 8.
    if (!valid(dcb)) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::uint32_t cflag = s.cflag & ~frame_bits;
    cflag |= size_bits(dcb.ByteSize) | CLOCAL | CREAD;
    // CSTOPB means 1.5 stop bits with 5 data bits and 2 with more; valid() has already refused the
    // other pairings.
    if (dcb.StopBits != ONESTOPBIT)
        cflag |= CSTOPB;
    // CMSPAR fixes the parity bit instead of computing it: PARODD then picks mark, its absence
    // space. 7 data bits with EVENPARITY give CS7 | PARENB.
    switch (dcb.Parity) {
    case ODDPARITY:
        cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        cflag |= PARENB;
        break;
    case MARKPARITY:
        cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // A tty has one switch for both directions of hardware flow control.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        cflag |= CRTSCTS;
    s.cflag = cflag;

    std::uint32_t iflag = s.iflag & ~input_bits;
    if (dcb.fOutX)
        iflag |= IXON;
    if (dcb.fInX)
        iflag |= IXOFF;
    // Parity decides whether there is a parity bit at all; fParity decides separately whether
    // input is checked for it.
    if (dcb.fParity)
        iflag |= INPCK;
    s.iflag = iflag;
    s.cc[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
    s.cc[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
    s.ospeed = dcb.BaudRate;
    s.ispeed = dcb.BaudRate;
    return true;
}

void line_to_dcb(const LineSettings& s, DCB& dcb) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = s.ospeed;
    dcb.fBinary = 1;
    // Has to be set before StopBits, which reads it to tell 1.5 from 2.
    dcb.ByteSize = byte_size_of(s.cflag);
    if ((s.cflag & CSTOPB) == 0)
        dcb.StopBits = ONESTOPBIT;
    else
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    if ((s.cflag & PARENB) == 0)
        dcb.Parity = NOPARITY;
    else if (s.cflag & CMSPAR)
        dcb.Parity = (s.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (s.cflag & PARODD) ? ODDPARITY : EVENPARITY;

    // CRTSCTS alone cannot say which of the two members asked for it. If the DCB passed in already
    // has one of them set, that choice stands; both are set only when neither is. So `dcb` must
    // hold meaningful values on entry.
    if (s.cflag & CRTSCTS) {
        if (!dcb.fOutxCtsFlow && dcb.fRtsControl != RTS_CONTROL_HANDSHAKE) {
            dcb.fOutxCtsFlow = 1;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        }
    } else {
        dcb.fOutxCtsFlow = 0;
        // Only the handshake is contradicted by a clear CRTSCTS; a stored RTS_CONTROL_DISABLE
        // stays.
        if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fOutX = (s.iflag & IXON) ? 1 : 0;
    dcb.fInX = (s.iflag & IXOFF) ? 1 : 0;
    dcb.fParity = (s.iflag & INPCK) ? 1 : 0;
    dcb.XonChar = static_cast<char>(s.cc[VSTART]);
    dcb.XoffChar = static_cast<char>(s.cc[VSTOP]);
}

bool line_matches(const LineSettings& asked, const LineSettings& got) {
    if ((asked.cflag & frame_bits) != (got.cflag & frame_bits))
        return false;
    if ((asked.iflag & input_bits) != (got.iflag & input_bits))
        return false;
    // Widened to 64 bits so the products cannot overflow. For 115200 the limit is 3456: 112000 is
    // off by 3200 and passes, since 320000 <= 345600. For 9600 it is 288, so 9300 fails.
    auto close_enough = [](std::uint32_t want, std::uint32_t have) {
        const std::uint64_t diff = want > have ? want - have : have - want;
        return diff * 100 <= static_cast<std::uint64_t>(want) * 3;
    };
    return close_enough(asked.ospeed, got.ospeed) && close_enough(asked.ispeed, got.ispeed);
}

// BaudRate and ByteSize stay 0, which valid() refuses, so line_to_dcb has to fill them in before
// this DCB can be given to SetCommState.
DCB default_dcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

} // namespace win32
