// The readers this machine may reach, found by the probe's rules: every COM port the probe would
// ask (COM1 to COM255, asked at the dialog's rate first, then the others) and every USB HID
// interface of the reader, each with what became of asking it: it answers, another program holds
// it, this user may not open it, it is silent, or it failed otherwise.
//
// Finding is two halves: the candidates (which COM numbers lead to a node, which HID interfaces
// of the reader are published), found at once without sending anything; and the asking of one
// candidate, which takes up to seconds a port. FindReaders asks every candidate at the same time,
// each in a run of this tool of its own (see FleetRun.h).
#pragma once

#include "tools/cli/CliOptions.h"
#include "tools/cli/ReaderConnection.h"

#include <QJsonObject>

#include <string>
#include <vector>

enum class FoundState { Answers, InUse, NoPermission, Silent, Failed };

struct FoundReader {
    ReaderAddress Address;
    std::string Path; // what the COM port leads to, or the HID node
    FoundState State = FoundState::Failed;
    std::string Firmware;   // when it answers
    std::string Problem;    // otherwise: why, in one line ("in use by minicom (pid 42)")
    std::string Fix;        // what to do about it, when there is something: indented lines
    std::string StableName; // a name that outlives a reboot (--device takes it), when it has one

    bool Answers() const { return State == FoundState::Answers; }
};

// The firmware version's answer bytes as list and version both show it (UTF-8): each byte the
// character of its code, a 0 byte left out, as the dialog shows it (BytesAsText).
std::string FirmwareText(const std::string& bytes);

// "answers", "in use", "no permission", "silent", "failed".
const char* FoundStateWord(FoundState state);
// Why a port or interface holds no answering reader, in one line: "in use by minicom (pid 42)",
// "silent: no answer at any rate tried (...)".
std::string FoundReason(const FoundReader& found);

// The ports and interfaces that may hold a reader, in the order they are listed: COM1 to COM255
// where the name leads to a node (a port it leads nowhere is no candidate), then the reader's
// HID interfaces. Nothing is sent; the address carries no rate yet.
std::vector<FoundReader> CandidateReaders();

// Asks the one candidate at `address` (a COM port: Com set; a HID interface: DevicePath set)
// as FindReaders asks each. False when it is no row: nothing there (any more), the system
// console, a port the probe does not ask, a stale link of a virtual reader that is gone.
bool FindReader(const ReaderAddress& address, FoundReader& found);

// Every candidate asked, at most `jobs` at once (0: all at once), in the listed order; a stop
// signal leaves the candidates not asked out.
std::vector<FoundReader> FindReaders(int jobs, unsigned timeoutMs = 0);

// A FoundReader as a member run reports it, and back.
QJsonObject FoundJson(const FoundReader& found);
FoundReader FoundOfJson(const QJsonObject& json);

// "COM3", or "HID /dev/hidraw0".
std::string FoundName(const FoundReader& found);

// One line a port or interface (a fix beneath it), or JSON ({"readers": [...]}).
std::string DescribeFoundReaders(const std::vector<FoundReader>& readers, bool json);

// How many of `readers` answer.
std::size_t AnsweringCount(const std::vector<FoundReader>& readers);
