// The readers this machine may reach, found by the probe's rules: every COM port the probe would
// ask (asked at the dialog's rate first, then the others) and every USB HID interface of the
// reader, each with what became of asking it: it answers, another program holds it, this user may
// not open it, it is silent, or it failed otherwise.
#pragma once

#include "tools/cli/ReaderConnection.h"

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

// "answers", "in use", "no permission", "silent", "failed".
const char* FoundStateWord(FoundState state);
// Why a port or interface holds no answering reader, in one line: "in use by minicom (pid 42)",
// "silent: no answer at any rate tried (...)".
std::string FoundReason(const FoundReader& found);

std::vector<FoundReader> FindReaders();

// "COM3", or "HID /dev/hidraw0".
std::string FoundName(const FoundReader& found);

// One line a port or interface (a fix beneath it), or JSON ({"readers": [...]}).
std::string DescribeFoundReaders(const std::vector<FoundReader>& readers, bool json);

// How many of `readers` answer.
std::size_t AnsweringCount(const std::vector<FoundReader>& readers);
