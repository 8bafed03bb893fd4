/*
 * Finds answer frames in received serial bytes and unpacks the data of answers. SplitReceivedBytes
 * walks the bytes once and lets ScanAnswerAt decide at each position whether to take a frame, stop
 * or skip one byte. Nothing is kept between calls, so an unfinished answer has to be passed in
 * again, from IncompleteStart, with the bytes that follow it. The decoders expect data from behind
 * the status byte and do not look at the status.
 */
#include "protocol/Answers.h"

#include "protocol/ReaderFacts.h"

AnswerHeader ReadAnswerHeader(const std::uint8_t* bytes) {
    AnswerHeader header;
    header.Type = bytes[0];
    header.Declared = bytes[1] * 256 + bytes[2];
    return header;
}

AnswerScan ScanAnswerAt(const std::uint8_t* bytes, int count, int at, int maxDeclared,
                        AnswerFrame& frame) {
    // The range tests must come first, as they guard the read of bytes[at].
    if (at < 0 || at >= count || bytes[at] != ANSWER_TYPE)
        return AnswerScan::None;
    frame = AnswerFrame{};
    frame.Start = at;
    if (count - at < ANSWER_HEADER_SIZE)
        return AnswerScan::Incomplete;
    const int declared = ReadAnswerHeader(bytes + at).Declared;
    if (declared < 1 || declared > maxDeclared)
        return AnswerScan::None;
    frame.Declared = declared;
    // With at = 2 and a declared length of 15, End is 20, so 20 bytes must have arrived.
    frame.End = at + ANSWER_HEADER_SIZE + declared;
    if (frame.End > count)
        return AnswerScan::Incomplete;
    frame.Status = bytes[at + ANSWER_HEADER_SIZE];
    return AnswerScan::Complete;
}

ReceivedBytes SplitReceivedBytes(const std::uint8_t* bytes, int count, int maxDeclared) {
    ReceivedBytes split;
    int at = 0;
    while (at < count) {
        AnswerFrame frame;
        switch (ScanAnswerAt(bytes, count, at, maxDeclared, frame)) {
        case AnswerScan::Complete:
            split.Answers.push_back(frame);
            // End is at least at + 4, so the loop always advances.
            at = frame.End;
            break;
        case AnswerScan::Incomplete:
            split.EndsInsideAnswer = true;
            split.IncompleteStart = at;
            return split;
        case AnswerScan::None:
            // Only one byte is given up, so a real answer right behind a stray type byte is still
            // found.
            split.Other.push_back(bytes[at]);
            ++at;
            break;
        }
    }
    return split;
}

bool DecodeConfiguration(const std::uint8_t* data, int count, ConfigurationRecord& record) {
    if (count < CONFIGURATION_RECORD_SIZE)
        return false;
    record.ReadMode = data[0];
    record.OutputInterface = data[1];
    // Each track's start, end and suffix bytes in turn, then the enables.
    for (int track = 0; track < TRACK_COUNT; ++track) {
        // Track index 2 reads data[8] to data[10] and data[13], the last byte the size check
        // covers.
        record.Start[track] = data[2 + 3 * track];
        record.End[track] = data[3 + 3 * track];
        record.Suffix[track] = data[4 + 3 * track];
        record.Enable[track] = data[11 + track];
    }
    return true;
}

bool DecodeDataErrorOutput(const std::uint8_t* data, int count, int& value) {
    if (count < 1)
        return false;
    value = data[0];
    return true;
}
