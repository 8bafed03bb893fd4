// One reader, reached as the dialog's Connect reaches it: a COM port at a rate, or a USB HID
// interface of the reader. Nothing is sent where the probe would not send: never to the system
// console, never to a port another program has open, and after a reconnect never to anything
// but the device the port was opened on.
#pragma once

#include "link/ReaderLink.h"
#include "tools/cli/StopSignals.h"

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>
#include <time.h>

struct ReaderAddress {
    LinkKind Kind = Serial;
    unsigned Com = 0;       // serial: COMn (0 with a device path)
    int Baud = 0;           // serial: the rate; 0 = find it, trying the dialog's rates in turn
    std::string DevicePath; // --device: the node; over USB HID: the interface to take (empty:
                            // the first of the reader's product IDs, as Connect takes it)
    int ProductId = 0;      // USB HID: the product ID to take; 0 = the reader's IDs in turn
    // Finding the rate without --baud: the dialog's rate is given the link's whole answer wait, as
    // when the tool opened the port there without asking (--baud auto: the probe's wait).
    bool LikelyAtDefault = false;
    // Finding the rate: the command's first request (a frame that only reads), which the search
    // asks instead of the firmware version; the link keeps its answer for that request. Empty:
    // the search asks the firmware version and keeps nothing.
    std::vector<BYTE> SearchRequest;
    // --device named the reader by a stable name that leads nowhere (or to more than one): why.
    // Open fails with it.
    std::string NameError;

    // "COM3", "/dev/ttyUSB0", "USB HID", "USB HID /dev/hidraw2".
    std::string Name() const;
    // The device it names now, without opening anything: the --device path, else the node a COM
    // port leads to ("/dev/pts/3" for COM3); the name itself when it leads nowhere.
    std::string Path() const;
};

// A device node as found at one moment: a node of the same name made later (a pseudo-terminal
// number given out again, a USB adapter plugged in anew) is another device.
struct DeviceNode {
    std::string Path; // resolved; empty when the name led nowhere
    dev_t FileSystem = 0;
    ino_t Inode = 0;
    dev_t Device = 0;
    timespec Changed{}; // made (or its owner or mode changed) then

    static DeviceNode At(const std::string& path);
    bool Exists() const { return !Path.empty(); }
    bool SameAs(const DeviceNode& other) const;
};

// Whether `path` is a HID interface of this machine (then the interface's product ID, 0 for a
// HID interface of another device) rather than a serial device.
bool IsHidInterfacePath(const std::string& path, int& productId);

class ReaderConnection {
public:
    ReaderConnection();
    ~ReaderConnection();
    ReaderConnection(const ReaderConnection&) = delete;
    ReaderConnection& operator=(const ReaderConnection&) = delete;

    // Opens the link; false with `error` saying why (and what to do).
    bool Open(const ReaderAddress& address, std::string& error);
    // Closes and opens the same serial port again at `baud` (after the reader changed its rate),
    // with the checks of the first open, and only while the COM port still leads to the device
    // it was opened on: otherwise false with `error` saying the reader is gone.
    bool Reopen(int baud, std::string& error);
    void Close();

    CReaderLink& Link() { return *link_; }
    const CReaderLink& Link() const { return *link_; }
    // How long the links opened from now on wait for each answer (--timeout); 0 = the link's own.
    static void SetAnswerWait(DWORD milliseconds);
    // How long the rate search waits for an answer at most: --timeout when given, else the link's
    // own wait when the reader is likely at the dialog's rate, the probe's otherwise.
    static DWORD RateSearchWait(bool likelyAtDefault);
    LinkKind Kind() const { return address_.Kind; }
    int Baud() const { return baud_; } // the serial rate the port is open at
    // The rate was found by asking, and it is not the dialog's: the reader would not have
    // answered had the port been opened where the dialog opens it.
    bool RateFound() const { return rateFound_; }
    // The rate was given (--baud RATE, or a rate list found before), so none was asked for.
    bool RatePinned() const { return address_.Kind == Serial && address_.Baud != 0; }
    // "COM3 at 115200 bit/s", "COM3 at 19200 bit/s (found)",
    // "USB HID /dev/hidraw0 (product 0x0131)".
    std::string Describe() const;
    // Whether the device opened is still where it was: false once a COM port's link leads
    // elsewhere or nowhere (a cable pulled, a virtual reader stopped) or its node is gone.
    bool StillThere() const;
    // The last Open failed on how the reader was named (--hid matching more than one), not on
    // the reader.
    bool UsageError() const { return usageError_; }
    // The last Open failed because another program holds the port or interface.
    bool HeldElsewhere() const { return heldElsewhere_; }

    // What was opened: the address asked for, the device node it led to (the COM port's
    // device, or the HID node), and over USB HID the product ID taken.
    const ReaderAddress& Address() const { return address_; }
    std::string NodePath() const { return address_.Kind == Hid ? hidPath_ : serialNode_.Path; }
    int ProductId() const { return productId_; }

private:
    bool OpenSerial(std::string& error);
    // Whether anything may be sent to the COM port now, as the probe judges it; false with
    // `error` saying why.
    bool MaySend(std::string& error) const;
    // Opens the link on the COM port at baud_ once MaySend allows it, and sets the read's
    // time-out to the link's own answer wait. When `reopening`, only while the port still leads
    // to the device it was opened on.
    bool OpenLink(bool reopening, std::string& error);
    void CloseLink();
    bool OpenHid(std::string& error);
    // Where the serial port leads now: the COM port's link followed, or the device path's.
    DeviceNode CurrentNode() const;
    // A serial device named by path is a terminal; false with `error` saying what it is not.
    bool IsSerialDevice(std::string& error) const;

    std::unique_ptr<CReaderLink> link_;
    // A stop signal stops the link: no wait for an answer goes on.
    std::unique_ptr<StopRegistration> stopping_;
    ReaderAddress address_;
    unsigned com_ = 0;
    int baud_ = 0;
    int productId_ = 0;
    std::string hidPath_;
    DeviceNode serialNode_; // what the COM port led to when it was opened
    bool rateFound_ = false;
    bool serialOpen_ = false;
    bool hidOpen_ = false;
    bool usageError_ = false;
    mutable bool heldElsewhere_ = false; // set by the checks of MaySend too
};
