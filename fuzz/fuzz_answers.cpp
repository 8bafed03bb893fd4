// Bytes as the reader's serial line brings them. They are split into answers and card data as
// the link splits them, each complete answer's data is decoded as every command reads it, and
// every place is scanned for an answer as the probe looks for the version answer. Beyond what the
// sanitizers see: the split accounts for every byte (answers in order, each as long as it
// declares, the bytes between them in order as card data), a decoder takes exactly the answers
// long enough for what it reads, and an answer found under a lower limit is found the same under
// a higher one.
#include "fuzz/FuzzCheck.h"

#include "protocol/Answers.h"
#include "protocol/ReaderFacts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The largest declared length the link's serial transport takes (its answer buffer less the
// header) and the probe's, which only ever waits for a version answer.
constexpr int LINK_MAX_DECLARED = FRAME_BUFFER_SIZE - ANSWER_HEADER_SIZE;
constexpr int PROBE_MAX_DECLARED = 256;

void CheckFrame(const std::uint8_t* bytes, int count, const AnswerFrame& frame, int maxDeclared) {
    FUZZ_REQUIRE(frame.Start >= 0 && bytes[frame.Start] == ANSWER_TYPE);
    FUZZ_REQUIRE(frame.Declared >= 1 && frame.Declared <= maxDeclared);
    FUZZ_REQUIRE(frame.End == frame.Start + ANSWER_HEADER_SIZE + frame.Declared);
    FUZZ_REQUIRE(frame.End <= count);
    FUZZ_REQUIRE(frame.Status == bytes[frame.Start + ANSWER_HEADER_SIZE]);
    FUZZ_REQUIRE(frame.DataStart() + frame.DataCount() == frame.End);
}

// A good answer's data as each command reads it.
void Decode(const std::uint8_t* data, int count) {
    ConfigurationRecord record;
    FUZZ_REQUIRE(DecodeConfiguration(data, count, record) == (count >= CONFIGURATION_RECORD_SIZE));
    int value = -1;
    FUZZ_REQUIRE(DecodeDataErrorOutput(data, count, value) == (count >= 1));
    if (count >= 1)
        FUZZ_REQUIRE(value == data[0]);
    // The version is the data's bytes as text, every one of them.
    const std::string version(data, data + count);
    FUZZ_REQUIRE(count == 0 || static_cast<std::uint8_t>(version.back()) == data[count - 1]);
}

void CheckSplit(const std::uint8_t* bytes, int count) {
    const ReceivedBytes split = SplitReceivedBytes(bytes, count, LINK_MAX_DECLARED);
    std::vector<std::uint8_t> other;
    int at = 0;
    for (const AnswerFrame& frame : split.Answers) {
        FUZZ_REQUIRE(frame.Start >= at);
        CheckFrame(bytes, count, frame, LINK_MAX_DECLARED);
        Decode(bytes + frame.DataStart(), frame.DataCount());
        other.insert(other.end(), bytes + at, bytes + frame.Start);
        at = frame.End;
    }
    int end = count;
    if (split.EndsInsideAnswer) {
        FUZZ_REQUIRE(split.IncompleteStart >= at && split.IncompleteStart < count);
        FUZZ_REQUIRE(bytes[split.IncompleteStart] == ANSWER_TYPE);
        end = split.IncompleteStart;
    }
    other.insert(other.end(), bytes + at, bytes + end);
    FUZZ_REQUIRE(other == split.Other);
}

void CheckScans(const std::uint8_t* bytes, int count) {
    for (int at = 0; at < count; ++at) {
        AnswerFrame frame;
        switch (ScanAnswerAt(bytes, count, at, PROBE_MAX_DECLARED, frame)) {
        case AnswerScan::None:
            break;
        case AnswerScan::Incomplete:
            FUZZ_REQUIRE(frame.Start == at && bytes[at] == ANSWER_TYPE);
            FUZZ_REQUIRE(count - at < ANSWER_HEADER_SIZE || frame.End > count);
            break;
        case AnswerScan::Complete: {
            FUZZ_REQUIRE(frame.Start == at);
            CheckFrame(bytes, count, frame, PROBE_MAX_DECLARED);
            Decode(bytes + frame.DataStart(), frame.DataCount());
            AnswerFrame wider;
            FUZZ_REQUIRE(ScanAnswerAt(bytes, count, at, LINK_MAX_DECLARED, wider) ==
                         AnswerScan::Complete);
            FUZZ_REQUIRE(wider.End == frame.End && wider.Status == frame.Status);
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One read of the link never holds more than its buffer.
    if (size > static_cast<std::size_t>(FRAME_BUFFER_SIZE))
        return 0;
    const int count = static_cast<int>(size);
    CheckSplit(data, count);
    CheckScans(data, count);
    return 0;
}
