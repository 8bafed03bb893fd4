/*
 * Runs overlapped serial I/O so that each transfer looks synchronous to its caller. A read or
 * write resets the caller's event, starts the transfer on a local OVERLAPPED and hands it to
 * Finish, which returns only once the transfer has ended. ReadUntil and DropUntilQuiet know no
 * port: they loop over a read passed in, and SettleComPort supplies ReadLineWithin to the latter.
 */
#include "link/SerialLine.h"

namespace {
// How long a write may take before it fails.
constexpr DWORD WRITE_LIMIT_MS = 200;

// Waits for an overlapped transfer that did not complete at once; the port's time-outs bound it.
bool Finish(HANDLE port, OVERLAPPED& overlapped, BOOL started, DWORD& moved,
            const std::atomic<bool>& stop) {
    if (started)
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    // A stop requested before this transfer began cancelled nothing of it.
    if (stop)
        CancelIoEx(port, &overlapped);
    // Waits even after a cancel, because the record and the byte count live on the caller's stack
    // and must outlast the transfer.
    return GetOverlappedResult(port, &overlapped, &moved, TRUE) != FALSE;
}
} // namespace

HANDLE OpenSerialLine(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

BOOL SetLineFormat(HANDLE port, DCB dcb, DWORD rate) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return SetCommState(port, &dcb);
}

bool WriteToLine(HANDLE port, HANDLE done, const BYTE* bytes, DWORD length,
                 const std::atomic<bool>& stop) {
    if (stop)
        return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    ResetEvent(done);
    DWORD moved = 0;
    const BOOL started = WriteFile(port, bytes, length, &moved, &overlapped);
    // A write cut short by its time-out can still succeed with fewer bytes, hence the comparison.
    return Finish(port, overlapped, started, moved, stop) && moved == length;
}

DWORD ReadLineWithin(HANDLE port, HANDLE done, BYTE* buffer, DWORD length, DWORD waitMs,
                     const std::atomic<bool>& stop) {
    // MAXDWORD as both interval and multiplier ends a read at the first bytes, or after `waitMs`,
    // which must lie between 1 and MAXDWORD - 1 for this. The settings stay on the port
    // afterwards.
    COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, waitMs, 0, WRITE_LIMIT_MS};
    if (!SetCommTimeouts(port, &timeouts))
        return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    ResetEvent(done);
    DWORD moved = 0;
    const BOOL started = ReadFile(port, buffer, length, &moved, &overlapped);
    return Finish(port, overlapped, started, moved, stop) ? moved : 0;
}

DWORD ReadUntil(const LineRead& readOnce, BYTE* buffer, DWORD room, DWORD count, DWORD start,
                DWORD waitMs, const LineEnough& enough) {
    while (count < room && !enough(buffer, count)) {
        // Unsigned subtraction survives the wrap of the tick count: start 0xFFFFFFF0 and now 0x10
        // give 32.
        const DWORD spent = GetTickCount() - start;
        if (spent >= waitMs)
            break;
        DWORD moved = 0;
        const bool more = readOnce(buffer + count, room - count, waitMs - spent, moved);
        // Added before `more` is tested, so the bytes of a last read count too. With room 10,
        // count 8 and moved 5, only 2 are added.
        count += moved < room - count ? moved : room - count;
        if (!more)
            break;
    }
    return count;
}

bool DropUntilQuiet(const std::function<bool(DWORD waitMs)>& readOnce,
                    const std::atomic<bool>& stop) {
    bool dropped = false;
    const DWORD start = GetTickCount();
    // Checked only between reads: one begun just under 600 ms may wait 150 ms more.
    while (GetTickCount() - start < SETTLE_LIMIT_MS && !stop) {
        if (!readOnce(SETTLE_QUIET_MS))
            break;
        dropped = true;
    }
    return dropped;
}

bool SettleComPort(HANDLE port, const std::atomic<bool>& stop) {
    // Saved because ReadLineWithin replaces the port's time-outs.
    COMMTIMEOUTS saved{};
    if (!GetCommTimeouts(port, &saved))
        return false;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr)
        return false;
    BYTE discarded[256];
    const bool dropped = DropUntilQuiet(
        [&](DWORD waitMs) {
            return ReadLineWithin(port, done, discarded, sizeof(discarded), waitMs, stop) != 0;
        },
        stop);
    CloseHandle(done);
    SetCommTimeouts(port, &saved);
    return dropped;
}
