/*
 * Checks when reads and writes on a COM port give up, with a pty as the far end of the line. Reads
 * are driven by a table: each row sets the timeouts, the bytes sent before and during one
 * ReadFile, and the bytes and duration that must result. One parameterised test runs every row
 * twice, on a synchronous and on an overlapped handle. The write tests send more than the pty
 * holds, so that the write blocks until the far end reads or a time limit ends it.
 */
#include "serial_fixture.h"

#include <cctype>
#include <iterator>
#include <optional>

namespace serial_test {
namespace {

struct TimeoutRow {
    const char* name;
    // Field order is read interval, read multiplier, read constant, write multiplier, write
    // constant, all in milliseconds.
    COMMTIMEOUTS timeouts;
    DWORD length;
    std::string already_there;                       // sent before the read starts
    std::vector<std::pair<int, std::string>> script; // (ms after the read starts, bytes)
    std::string expected;
    long at_least_ms;
    long at_most_ms; // only for reads that must not wait for a limit seconds away
    // Bytes the read must leave for the next one; "" demands that nothing is left, while nullopt
    // would skip the check.
    std::optional<std::string> left_for_next;
};

constexpr DWORD M = MAXDWORD;
constexpr long no_limit = -1;

// The total limit is multiplier * length + constant: {0, 100, 100} with 4 bytes gives 100 * 4 +
// 100 = 500 ms. The interval runs from the last byte received: with 400 ms and bytes at 0, 100 and
// 200 ms the read ends at about 600 ms. In the connect row the total is 200 * 3000 + 200 = 600200
// ms, so the 100 ms interval is what ends the read after "first".
const TimeoutRow timeout_rows[] = {
    {"interval MAXDWORD without totals returns nothing at once",
     {M, 0, 0, 0, 0},
     10,
     "",
     {},
     "",
     0,
     3000,
     ""},
    {"interval MAXDWORD without totals returns what is there",
     {M, 0, 0, 0, 0},
     10,
     "abc",
     {},
     "abc",
     0,
     3000,
     ""},
    {"all zeros waits for the full count",
     {0, 0, 0, 0, 0},
     6,
     "",
     {{0, "abc"}, {300, "def"}},
     "abcdef",
     300,
     no_limit,
     ""},
    {"total constant ends a read short",
     {0, 0, 300, 0, 0},
     10,
     "",
     {{0, "abcd"}},
     "abcd",
     300,
     no_limit,
     ""},
    {"total multiplier counts the bytes asked for",
     {0, 100, 100, 0, 0},
     4,
     "",
     {},
     "",
     500,
     no_limit,
     ""},
    {"interval timer starts with the first byte",
     {100, 0, 0, 0, 0},
     100,
     "",
     {{400, "abc"}, {1900, "def"}},
     "abc",
     500,
     no_limit,
     "def"},
    {"interval timer restarts with each byte",
     {400, 0, 0, 0, 0},
     100,
     "",
     {{0, "a"}, {100, "b"}, {200, "c"}, {2200, "z"}},
     "abc",
     600,
     no_limit,
     "z"},
    {"full count ends the read before any timer",
     {0, 0, 5000, 0, 0},
     3,
     "abcde",
     {},
     "abc",
     0,
     3000,
     "de"},
    {"MAXDWORD interval and multiplier return what is there",
     {M, M, 5000, 0, 0},
     10,
     "xy",
     {},
     "xy",
     0,
     3000,
     ""},
    {"MAXDWORD interval and multiplier return the first bytes to come",
     {M, M, 5000, 0, 0},
     10,
     "",
     {{300, "xy"}},
     "xy",
     300,
     4000,
     ""},
    {"MAXDWORD interval and multiplier give up after the constant",
     {M, M, 300, 0, 0},
     10,
     "",
     {},
     "",
     300,
     no_limit,
     ""},
    {"connect settings read the first burst only",
     {100, 200, 200, 100, 100},
     3000,
     "",
     {{0, "first"}, {1000, "second"}},
     "first",
     100,
     no_limit,
     "second"},
};

class CommTimeouts : public SerialTest,
                     public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(CommTimeouts, ReadEndsAsTheTimeoutsSay) {
    const TimeoutRow& row = timeout_rows[std::get<0>(GetParam())];
    const bool overlapped = std::get<1>(GetParam());
    SCOPED_TRACE(row.name);
    Pty pty;
    link_port(42, pty.slave_path());
    HANDLE port = open_port(42, overlapped ? FILE_FLAG_OVERLAPPED : 0);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS t = row.timeouts;
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    if (!row.already_there.empty()) {
        pty.send(row.already_there);
        Sleep(200); // the tty hands bytes on to the reading side asynchronously
    }

    std::vector<char> buffer(row.length);
    Feeder feeder(pty);
    // Taken before the feeder starts, so a scripted delay can only make the measured time longer
    // and the lower bounds hold.
    const auto start = Clock::now();
    feeder.start(row.script);
    DWORD n = 0;
    OVERLAPPED ov{};
    BOOL ok = ReadFile(port, buffer.data(), row.length, &n, overlapped ? &ov : nullptr);
    if (overlapped)
        ok = finish_io(port, ok, ov, n);
    const long took = elapsed_ms(start);
    EXPECT_TRUE(ok) << GetLastError();
    EXPECT_EQ(std::string(buffer.data(), n), row.expected);
    EXPECT_GE(took, row.at_least_ms);
    if (row.at_most_ms != no_limit) {
        EXPECT_LE(took, row.at_most_ms);
    }

    // The script may outlast the read: "def" goes out at 1900 ms, long after its read ended at
    // about 500 ms. Without the join the check for leftovers could run too early.
    feeder.join();
    if (row.left_for_next) {
        Sleep(200);
        EXPECT_EQ(read_available(port), *row.left_for_next);
    }
    CloseHandle(port);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommTimeouts,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(timeout_rows))),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
        std::string name;
        // GoogleTest allows only letters, digits and underscores in these names. The cast keeps a
        // negative char out of isalnum, where it would be undefined.
        for (const char* c = timeout_rows[std::get<0>(info.param)].name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name + (std::get<1>(info.param) ? "_overlapped" : "_synchronous");
    });

// A pty takes some kilobytes and then holds the writer back until the far end reads.
class CommWrite : public PortTest {};

TEST_F(CommWrite, WriteWithoutLimitWaitsForTheFarEndAndDeliversAll) {
    set_timeouts(port_, 0, 0, 0, 0, 0);
    std::string data(256 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so byte 256 is 1 where byte
    // 0 is 0, and a lost or repeated block shows up.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);

    OVERLAPPED ov{};
    DWORD n = 0;
    ASSERT_FALSE(WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Sleep(200);
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    // Reading here is what makes room in the pty and lets the pending write go on to its end.
    EXPECT_EQ(pty_.receive(data.size(), 20000), data);
    ASSERT_TRUE(GetOverlappedResult(port_, &ov, &n, TRUE)) << GetLastError();
    EXPECT_EQ(n, data.size());
}

TEST_F(CommWrite, WriteTotalLimitEndsAWriteShortWithoutError) {
    // Only the write constant is set, so the limit is 300 ms whatever the size of the write.
    set_timeouts(port_, 0, 0, 0, 0, 300);
    std::string data(1024 * 1024, 'w');

    const auto start = Clock::now();
    OVERLAPPED ov{};
    DWORD n = 0;
    ASSERT_TRUE(finish_io(
        port_, WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &n, &ov), ov, n))
        << GetLastError();
    EXPECT_GE(elapsed_ms(start), 300);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
}

} // namespace
} // namespace serial_test
