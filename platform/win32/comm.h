// Serial ports: line settings (DCB), time-outs (COMMTIMEOUTS) and purging, on a termios tty.
#pragma once

#include "platform/win32/types.h"

// Line settings. Members this system cannot carry out on a tty (DSR flow control, DTR
// handshake, RTS toggle, null stripping, abort on error, non-binary mode) make SetCommState
// fail; members without a tty counterpart (XonLim, XoffLim, ErrorChar, EofChar, EvtChar,
// fTXContinueOnXoff, fErrorChar) are kept and read back as set.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB* LPDCB;
static_assert(sizeof(DCB) == 28, "the program stores sizeof(DCB) as 28");

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;

constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

constexpr DWORD CBR_110 = 110;
constexpr DWORD CBR_300 = 300;
constexpr DWORD CBR_600 = 600;
constexpr DWORD CBR_1200 = 1200;
constexpr DWORD CBR_2400 = 2400;
constexpr DWORD CBR_4800 = 4800;
constexpr DWORD CBR_9600 = 9600;
constexpr DWORD CBR_14400 = 14400;
constexpr DWORD CBR_19200 = 19200;
constexpr DWORD CBR_38400 = 38400;
constexpr DWORD CBR_56000 = 56000;
constexpr DWORD CBR_57600 = 57600;
constexpr DWORD CBR_115200 = 115200;
constexpr DWORD CBR_128000 = 128000;
constexpr DWORD CBR_256000 = 256000;

// Milliseconds. A read of n bytes ends when n bytes have arrived; when
// ReadTotalTimeoutMultiplier x n + ReadTotalTimeoutConstant has passed since it started (no
// limit when both are 0); or when more than ReadIntervalTimeout passes between two bytes (timed
// from the first byte on; 0 = unused). ReadIntervalTimeout MAXDWORD with both totals 0 returns
// at once with what has arrived; MAXDWORD with a multiplier of MAXDWORD and a constant
// between 0 and MAXDWORD returns at once with what has arrived, or with the first bytes to
// arrive within the constant. Writes are limited the same way by the write members.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

BOOL GetCommState(HANDLE file, LPDCB dcb);
// Fails (ERROR_INVALID_PARAMETER) for a setting the tty driver does not take as given; the
// port then keeps its previous settings.
BOOL SetCommState(HANDLE file, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// Applies to reads and writes that start after the call.
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// The ABORT flags end pending reads or writes with ERROR_OPERATION_ABORTED (ended on return);
// the CLEAR flags discard what the tty holds in that direction.
BOOL PurgeComm(HANDLE file, DWORD flags);
// Buffer sizes are the tty driver's own; the call only checks the handle.
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
