// The serial line as the link and the probe's rate search both use it: the port opened as
// Connect opens it, its line format, one write, one read that ends as soon as anything has
// arrived, the reading on until a whole answer is there, and the settling that lets a late
// answer arrive and drops it.
#pragma once

#include "platform/afx/afx.h"

#include <atomic>
#include <functional>

// Settling ends once the line has been quiet this long, and in any case after the limit.
constexpr DWORD SETTLE_QUIET_MS = 150;
constexpr DWORD SETTLE_LIMIT_MS = 600;

// A serial device named as CreateFileW takes it (\\.\COMn, or a device path) opened exclusively,
// for overlapped I/O; INVALID_HANDLE_VALUE (GetLastError) when not.
HANDLE OpenSerialLine(LPCWSTR name);

// Sets the line to `rate`, 8 data bits, no parity, one stop bit; the rest of `dcb` as given.
BOOL SetLineFormat(HANDLE port, DCB dcb, DWORD rate);

// Writes `length` bytes and waits for the write to end (the port's write time-outs bound it);
// false when it failed or `stop` is set (a write under way is then cancelled).
bool WriteToLine(HANDLE port, HANDLE done, const BYTE* bytes, DWORD length,
                 const std::atomic<bool>& stop);

// Reads what has arrived, returning as soon as anything is there; 0 when nothing came within
// `waitMs`, the port failed or `stop` cancelled the read. Sets the port's read time-outs.
DWORD ReadLineWithin(HANDLE port, HANDLE done, BYTE* buffer, DWORD length, DWORD waitMs,
                     const std::atomic<bool>& stop);

// One read into `at` of at most `room` bytes within `waitMs`: sets `moved` to the bytes it took
// and tells whether reading may go on (false: the port is gone, stopped, or nothing came).
using LineRead = std::function<bool(BYTE* at, DWORD room, DWORD waitMs, DWORD& moved)>;
// Whether the `count` bytes at `bytes` are all that is wanted of the line.
using LineEnough = std::function<bool(const BYTE* bytes, DWORD count)>;

// The read of an answer after its request: reads on after the `count` bytes already in `buffer`
// until `enough` takes them, `room` bytes are there, `readOnce` ends the reading or `waitMs` have
// gone by since `start` (GetTickCount). Returns how many bytes the buffer holds.
DWORD ReadUntil(const LineRead& readOnce, BYTE* buffer, DWORD room, DWORD count, DWORD start,
                DWORD waitMs, const LineEnough& enough);

// Reads and drops until a read finds nothing within SETTLE_QUIET_MS, for at most
// SETTLE_LIMIT_MS or until `stop`; `readOnce(waitMs)` tells whether anything came within waitMs.
// True when anything was dropped.
bool DropUntilQuiet(const std::function<bool(DWORD waitMs)>& readOnce,
                    const std::atomic<bool>& stop);

// DropUntilQuiet on a COM port, whose time-outs are put back afterwards.
bool SettleComPort(HANDLE port, const std::atomic<bool>& stop);
