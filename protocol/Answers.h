// Answer decoding: where an answer frame stands in received bytes, and what a command reads
// from a good answer's data.
#pragma once

#include "protocol/ReaderFacts.h"

#include <cstdint>
#include <vector>

// One answer frame in received serial bytes: type 0x1C, a two-byte big-endian length N (the
// status and data bytes), the status, N - 1 data bytes.
struct AnswerFrame {
    int Start = 0;    // index of the type byte
    int End = 0;      // one past the frame's last byte
    int Declared = 0; // the length field
    std::uint8_t Status = 0;
    int DataStart() const { return Start + 4; }
    int DataCount() const { return Declared - 1; }
};

// The header every answer starts with: its type byte and the two-byte big-endian length of what
// follows (over USB HID a 0x0C frame's length leaves out its own three header bytes).
struct AnswerHeader {
    std::uint8_t Type = 0;
    int Declared = 0;
};
// Reads the ANSWER_HEADER_SIZE bytes at `bytes`; the caller makes sure they are there.
AnswerHeader ReadAnswerHeader(const std::uint8_t* bytes);

enum class AnswerScan {
    None,       // no answer header starts here
    Incomplete, // a header starts here, but not every byte it declares has arrived
    Complete,
};

// Whether an answer frame starts at bytes[at]. A header needs a declared length of 1 (the
// status) up to `maxDeclared`; a type byte too near the end to show its length counts as
// the start of an incomplete answer.
AnswerScan ScanAnswerAt(const std::uint8_t* bytes, int count, int at, int maxDeclared,
                        AnswerFrame& frame);

// What one read of the serial line holds: the complete answer frames in order, the other
// bytes (card data the reader sent by itself, in order), and whether the bytes end inside an
// answer whose rest has not arrived yet.
struct ReceivedBytes {
    std::vector<AnswerFrame> Answers;
    std::vector<std::uint8_t> Other;
    bool EndsInsideAnswer = false;
    int IncompleteStart = 0; // where that unfinished answer starts
};
ReceivedBytes SplitReceivedBytes(const std::uint8_t* bytes, int count, int maxDeclared);

// The fourteen values of the configuration record, in the reader's order.
constexpr int CONFIGURATION_RECORD_SIZE = 14;
struct ConfigurationRecord {
    int ReadMode = 0;
    int OutputInterface = 0;
    std::uint8_t Start[TRACK_COUNT] = {};
    std::uint8_t End[TRACK_COUNT] = {};
    int Suffix[TRACK_COUNT] = {};
    int Enable[TRACK_COUNT] = {};
};

// Decoders of a good answer's data (data byte k at data[k], `count` of them): false when the
// answer does not carry the bytes the command reads.
bool DecodeConfiguration(const std::uint8_t* data, int count, ConfigurationRecord& record);
bool DecodeDataErrorOutput(const std::uint8_t* data, int count, int& value);
