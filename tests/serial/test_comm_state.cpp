/*
 * Tests how a DCB turns into tty settings and back, first through the conversion functions alone
 * and then through an open port. After SetCommState, results are checked from two sides:
 * GetCommState on the port, and the settings read through the pseudo-terminal's master, which
 * don't depend on what the port reports about itself. Refused settings are tried after a known
 * rate has been set, so a partly applied change would show as a different rate. Frames a
 * pseudo-terminal can't carry are covered by the conversion test only.
 */
#include "serial_fixture.h"

#include "platform/win32/comm_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace serial_test {
namespace {

class CommState : public PortTest {
protected:
    // The tty's settings as the far end sees them: a pty's master reads its slave's.
    win32::LineSettings seen_by_master() {
        win32::LineSettings s;
        EXPECT_TRUE(win32::read_line_settings(pty_.master(), s));
        return s;
    }
};

// The DCB members to set, followed by the tty flags they must produce; the flags are compared
// under the two masks below.
struct FrameRow {
    const char* name;
    BYTE byte_size, parity, stop_bits;
    bool cts_out;
    DWORD rts_control;
    bool out_x, in_x, check_parity;
    tcflag_t cflag;
    tcflag_t iflag;
};

// Only these bits are compared, as the remaining ones come from the tty the settings were read
// from. A flag missing from a row must therefore be clear: 8N1 expects CS8 and no parity, stop or
// flow-control bit.
constexpr tcflag_t frame_mask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
constexpr tcflag_t input_mask = IXON | IXOFF | INPCK;

// The mapping is tested on a tty's real settings, since a pty itself keeps only 8N1 frames.
TEST_F(CommState, DcbMapsToTtyFlagsAndBack) {
    // Mark and space parity both use CMSPAR, with PARODD telling them apart. CSTOPB stands for 1.5
    // stop bits with 5 data bits and for 2 with more, so the way back has to look at the size: CS5
    // gives ONE5STOPBITS, CS6 gives TWOSTOPBITS. INPCK follows fParity and not the parity kind,
    // which is why 7E1 has it and 7O2 doesn't.
    const FrameRow rows[] = {
        {"8N1", 8, NOPARITY, ONESTOPBIT, false, RTS_CONTROL_ENABLE, false, false, false, CS8, 0},
        {"7E1", 7, EVENPARITY, ONESTOPBIT, false, RTS_CONTROL_ENABLE, false, false, true,
         CS7 | PARENB, INPCK},
        {"7O2", 7, ODDPARITY, TWOSTOPBITS, false, RTS_CONTROL_ENABLE, false, false, false,
         CS7 | PARENB | PARODD | CSTOPB, 0},
        {"8M1", 8, MARKPARITY, ONESTOPBIT, false, RTS_CONTROL_ENABLE, false, false, false,
         CS8 | PARENB | CMSPAR | PARODD, 0},
        {"8S1", 8, SPACEPARITY, ONESTOPBIT, false, RTS_CONTROL_ENABLE, false, false, false,
         CS8 | PARENB | CMSPAR, 0},
        {"5N1.5", 5, NOPARITY, ONE5STOPBITS, false, RTS_CONTROL_ENABLE, false, false, false,
         CS5 | CSTOPB, 0},
        {"6N2", 6, NOPARITY, TWOSTOPBITS, false, RTS_CONTROL_ENABLE, false, false, false,
         CS6 | CSTOPB, 0},
        {"RTS/CTS", 8, NOPARITY, ONESTOPBIT, true, RTS_CONTROL_HANDSHAKE, false, false, false,
         CS8 | CRTSCTS, 0},
        {"XON/XOFF", 8, NOPARITY, ONESTOPBIT, false, RTS_CONTROL_ENABLE, true, true, false, CS8,
         IXON | IXOFF},
    };
    win32::LineSettings tty;
    ASSERT_TRUE(win32::read_line_settings(pty_.master(), tty));

    for (const FrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        DCB dcb = win32::default_dcb();
        dcb.BaudRate = CBR_19200;
        dcb.ByteSize = row.byte_size;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop_bits;
        dcb.fOutxCtsFlow = row.cts_out;
        dcb.fRtsControl = row.rts_control;
        dcb.fOutX = row.out_x;
        dcb.fInX = row.in_x;
        dcb.fParity = row.check_parity;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;

        // Starting each row from the same settings keeps flags of the row before, such as CRTSCTS,
        // from leaking into this one.
        win32::LineSettings s = tty;
        DWORD error = 0;
        ASSERT_TRUE(win32::dcb_to_line(dcb, s, error));
        EXPECT_EQ(s.cflag & frame_mask, row.cflag);
        EXPECT_EQ(s.iflag & input_mask, row.iflag);
        // CREAD turns the receiver on and CLOCAL ignores the carrier line; both are needed
        // whatever the frame.
        EXPECT_EQ(s.cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        // The speed is held as a plain number, so it compares directly with the DCB's rate.
        EXPECT_EQ(s.ospeed, CBR_19200);
        EXPECT_EQ(s.cc[VSTART], 0x11);
        EXPECT_EQ(s.cc[VSTOP], 0x13);

        // Begins with defaults instead of a copy of `dcb`, so a member that isn't converted back
        // shows up where the row differs from them.
        DCB back = win32::default_dcb();
        win32::line_to_dcb(s, back);
        EXPECT_EQ(back.BaudRate, dcb.BaudRate);
        EXPECT_EQ(back.ByteSize, dcb.ByteSize);
        EXPECT_EQ(back.Parity, dcb.Parity);
        EXPECT_EQ(back.StopBits, dcb.StopBits);
        EXPECT_EQ(back.fOutxCtsFlow, dcb.fOutxCtsFlow);
        EXPECT_EQ(back.fRtsControl, dcb.fRtsControl);
        EXPECT_EQ(back.fOutX, dcb.fOutX);
        EXPECT_EQ(back.fInX, dcb.fInX);
        EXPECT_EQ(back.fParity, dcb.fParity);
    }
}

TEST_F(CommState, InvalidOrUnsupportedDcbIsRefusedAndChangesNothing) {
    DCB good{};
    ASSERT_TRUE(GetCommState(port_, &good));
    // Serves as a marker: the tty must still run at this rate after each refusal.
    good.BaudRate = CBR_57600;
    ASSERT_TRUE(SetCommState(port_, &good));

    // Each function spoils a valid DCB in one respect. Stop bits depend on the data bits, so 1.5
    // is wrong with 8 and 2 is wrong with 5, though both values are valid elsewhere.
    const struct {
        const char* name;
        void (*spoil)(DCB&);
    } rows[] = {
        {"rate 0", [](DCB& d) { d.BaudRate = 0; }},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"parity 5", [](DCB& d) { d.Parity = 5; }},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
        {"2 stop bits with 5 data bits",
         [](DCB& d) {
             d.ByteSize = 5;
             d.StopBits = TWOSTOPBITS;
         }},
        {"not binary", [](DCB& d) { d.fBinary = 0; }},
        {"DSR flow control", [](DCB& d) { d.fOutxDsrFlow = 1; }},
        {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
        {"XON equals XOFF",
         [](DCB& d) {
             // Equal characters are tried with output flow control on, where the tty would have to
             // tell stop from start.
             d.fOutX = 1;
             d.XonChar = d.XoffChar = 0x11;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DCB bad = good;
        row.spoil(bad);
        win32::LineSettings s;
        DWORD error = 0;
        // The conversion is called directly first, which shows that it rejects the DCB without
        // help from a driver; SetCommState must then report the same error.
        EXPECT_FALSE(win32::dcb_to_line(bad, s, error));
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(SetCommState(port_, &bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(seen_by_master().ospeed, CBR_57600);
    }
}

TEST_F(CommState, AnyRateAndTheStopBitsReachTheTty) {
    // 28800 and 31250 have no B constant among Linux's standard speeds, so they reach the tty only
    // if the rate is passed as a number.
    const DWORD rates[] = {CBR_9600,  CBR_19200,  28800, CBR_38400,
                           CBR_57600, CBR_115200, 31250, CBR_110};
    for (DWORD rate : rates) {
        for (BYTE stop_bits : {ONESTOPBIT, TWOSTOPBITS}) {
            SCOPED_TRACE(std::to_string(rate) + " stop bits " + std::to_string(stop_bits));
            DCB dcb{};
            ASSERT_TRUE(GetCommState(port_, &dcb));
            dcb.DCBlength = sizeof(DCB);
            dcb.BaudRate = rate;
            dcb.ByteSize = 8;
            dcb.Parity = NOPARITY;
            dcb.StopBits = stop_bits;
            ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();

            // Read from the master, so a port that merely remembered the request would fail here
            // even if GetCommState agreed.
            win32::LineSettings far = seen_by_master();
            EXPECT_EQ(far.ospeed, rate);
            EXPECT_EQ((far.cflag & CSTOPB) != 0, stop_bits == TWOSTOPBITS);
            DCB back{};
            ASSERT_TRUE(GetCommState(port_, &back));
            EXPECT_EQ(back.BaudRate, rate);
            EXPECT_EQ(back.StopBits, stop_bits);
            EXPECT_EQ(back.ByteSize, 8);
            EXPECT_EQ(back.Parity, NOPARITY);
        }
    }
    // The C library's view of a standard rate agrees, and raw mode survived the changes.
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    // The loop ended at 110 baud; a standard rate is set again so that cfgetospeed has a B
    // constant to return.
    dcb.BaudRate = CBR_9600;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    termios t{};
    ASSERT_EQ(tcgetattr(pty_.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    // Canonical input, echo, signals and output processing must all still be off, since setting a
    // rate rewrites the whole set of tty flags.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(CommState, SettingTheDriverRefusesFailsAndTheOldOneStays) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    // 28 is the size of the Win32 DCB structure.
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_NE(dcb.BaudRate, 0u);
    // A rate different from the one in the refused DCBs, so that the check afterwards can tell old
    // from new.
    dcb.BaudRate = 28800;
    ASSERT_TRUE(SetCommState(port_, &dcb));

    // A pseudo-terminal carries 8 data bits without parity and nothing else.
    for (auto spoil : {+[](DCB& d) { d.ByteSize = 7; }, +[](DCB& d) { d.Parity = EVENPARITY; }}) {
        // The unary plus on the lambdas turns them into function pointers, giving the list a
        // single element type.
        DCB refused = dcb;
        // The rate alone would be acceptable. It is changed together with the bad member to show
        // that the setting is taken as a whole: reading 115200 afterwards would mean half of it
        // had stuck.
        refused.BaudRate = CBR_115200;
        spoil(refused);
        EXPECT_FALSE(SetCommState(port_, &refused));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        DCB now{};
        ASSERT_TRUE(GetCommState(port_, &now));
        EXPECT_EQ(now.BaudRate, 28800u);
        EXPECT_EQ(now.ByteSize, 8);
        EXPECT_EQ(now.Parity, NOPARITY);
    }
}

TEST_F(CommState, MembersWithoutATtyCounterpartReadBackAsSet) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    // The two limits differ, so swapping them would be noticed.
    dcb.XonLim = 1234;
    dcb.XoffLim = 321;
    dcb.EvtChar = 'x';
    dcb.EofChar = 0x1a;
    dcb.ErrorChar = '?';
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    // Tty flags know RTS only as handshake on or off, so a disabled RTS can't be recovered from
    // them and has to be remembered by the port.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fTXContinueOnXoff = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    // Zeroed first, so the values below can only come from GetCommState.
    DCB back{};
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.XonLim, 1234);
    EXPECT_EQ(back.XoffLim, 321);
    EXPECT_EQ(back.EvtChar, 'x');
    EXPECT_EQ(back.EofChar, 0x1a);
    EXPECT_EQ(back.ErrorChar, '?');
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(back.fTXContinueOnXoff, 1u);
}

} // namespace
} // namespace serial_test
