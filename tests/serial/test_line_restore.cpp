// A port gives its line back as it found it. The pty plays another program's terminal (cooked,
// held open by that program without a lock); whatever opens it as a COM port and closes it
// again, the program's link, the probe or the platform alone, must leave its state unchanged.
#include "serial_fixture.h"

#include "link/ReaderLink.h"
#include "tools/probe/PortSafety.h"
#include "tools/probe/SerialProbe.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial_test {
namespace {

constexpr unsigned kPort = 7;

termios2 line_of(int fd) {
    termios2 t{};
    EXPECT_EQ(::ioctl(fd, TCGETS2, &t), 0) << std::strerror(errno);
    return t;
}

void expect_same_line(const termios2& before, const termios2& after) {
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_line, before.c_line);
    for (std::size_t i = 0; i < sizeof before.c_cc; ++i)
        EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "control character " << i;
    EXPECT_EQ(after.c_ispeed, before.c_ispeed);
    EXPECT_EQ(after.c_ospeed, before.c_ospeed);
}

struct Closer {
    const char* name;
    // Opens COM7, changes the line, checks that it did, and closes it again.
    std::function<void(int terminal)> use;
};

void PrintTo(const Closer& c, std::ostream* os) {
    *os << c.name;
}

void expect_raw_now(int terminal) {
    EXPECT_EQ(line_of(terminal).c_lflag & (ICANON | ECHO), 0u) << "the port was not made raw";
}

const Closer kClosers[] = {
    {"CloseHandleAfterSetCommState",
     [](int terminal) {
         HANDLE port = CreateFileW(com_name(kPort).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
         ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
         DCB dcb{};
         dcb.DCBlength = sizeof dcb;
         ASSERT_TRUE(GetCommState(port, &dcb));
         dcb.BaudRate = 115200;
         dcb.ByteSize = 8;
         dcb.Parity = NOPARITY;
         dcb.StopBits = ONESTOPBIT;
         ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
         expect_raw_now(terminal);
         EXPECT_EQ(line_of(terminal).c_ospeed, 115200u);
         EXPECT_TRUE(CloseHandle(port));
     }},
    // The dialog's end (Escape, the close box) deletes the link record with the port still open.
    {"LinkRecordDestroyedWhileConnected",
     [](int terminal) {
         auto link = std::make_unique<CReaderLink>();
         ASSERT_EQ(link->OpenSerial(static_cast<int>(kPort), 115200), 1);
         expect_raw_now(terminal);
         link.reset();
     }},
    {"ProbeAsksAtEveryRate",
     [](int /*terminal*/) {
         const ComPortFinding finding =
             ProbeComPort(kPort, BuildVersionRequest(), ProbeScope{}, SystemConsoles());
         EXPECT_EQ(finding.State, PortState::Opens);
     }},
};

class LineRestore : public SerialTest, public ::testing::WithParamInterface<Closer> {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        terminal_ = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(terminal_, 0) << std::strerror(errno);
        // A terminal as a shell leaves it: line editing, echo, output processing, 7E1 at 9600.
        termios2 cooked = line_of(terminal_);
        cooked.c_iflag = ICRNL | IXON | BRKINT;
        cooked.c_oflag = OPOST | ONLCR;
        cooked.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
        cooked.c_cflag = CS7 | PARENB | CREAD | HUPCL | B9600;
        cooked.c_ispeed = cooked.c_ospeed = 9600;
        cooked.c_cc[VERASE] = 0x08;
        ASSERT_EQ(::ioctl(terminal_, TCSETS2, &cooked), 0) << std::strerror(errno);
        link_port(kPort, pty_.slave_path(), /*user_map=*/true);
    }
    void TearDown() override {
        if (terminal_ >= 0)
            ::close(terminal_);
        SerialTest::TearDown();
    }

    Pty pty_;
    int terminal_ = -1;
};

TEST_P(LineRestore, ClosedPortLeavesTheTerminalAsItWasFound) {
    const termios2 before = line_of(terminal_);
    ASSERT_EQ(before.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    ASSERT_NE(before.c_oflag & OPOST, 0u);

    GetParam().use(terminal_);

    expect_same_line(before, line_of(terminal_));
}

INSTANTIATE_TEST_SUITE_P(Closers, LineRestore, ::testing::ValuesIn(kClosers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace serial_test
