// The answer decoders as tables: where answers stand in what the serial line delivered, and
// what a command reads from an answer's data.
#include "protocol/Answers.h"
#include "protocol/ReaderFacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest answer the link lets a read hold whole, and a small one that puts the limit
// within a few bytes of a case.
constexpr int LINK_MAX = FRAME_BUFFER_SIZE - ANSWER_HEADER_SIZE;
// ScanAnswerAt gets this limit in every case of its table, while the split table uses it just for
// the two cases about the limit.
constexpr int SMALL_MAX = 8;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The terminating zero is not copied, so sizes and offsets in the tables count the visible
// characters alone.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// An answer frame declaring `declared` with status `status` and `declared - 1` data bytes.
Bytes Answer(int declared, std::uint8_t status) {
    // The length is stored high byte first and counts the status byte as well as the data, so a
    // frame takes declared + 3 bytes. Answer(3, 0x00) gives the type byte, 00 03, status 00 and
    // the data "bc", 6 bytes in all.
    Bytes frame{ANSWER_TYPE, static_cast<std::uint8_t>(declared >> 8),
                static_cast<std::uint8_t>(declared & 0xFF), status};
    // Starts at 1 because the status already takes one of the declared bytes. The filler stays
    // within lower-case letters, so it cannot be mistaken for another type byte.
    for (int i = 1; i < declared; ++i)
        frame.push_back(static_cast<std::uint8_t>('a' + i % 26));
    return frame;
}

struct Expected {
    // Start is the index of the type byte and End is one past the last byte, so the next item
    // begins at End.
    int Start, End, Declared, Status;
};

struct SplitCase {
    const char* Name;
    Bytes Received;
    int MaxDeclared;
    std::vector<Expected> Answers;
    // Bytes that belong to no answer, in the order received; those of an answer cut off at the end
    // are left out.
    Bytes Other;
    bool EndsInsideAnswer;
    int IncompleteStart;
};

TEST(AnswerDecoders, SplitReceivedBytesFindsAnswersAndCardData) {
    // In "card, answer, card" the text AB fills 0 and 1, the answer runs from 2 to 2 + 3 + 2 = 7,
    // and C follows; Other joins the two pieces to ABC. In the case with the high byte set, 0x0102
    // is 258, so the end is 261, or 0x0105. For 0x1C inside card data, the next two characters
    // "12" read as length 0x3132, or 12594. That is over the limit, so the byte stays card data
    // and the real answer at 6 is still found.
    const SplitCase cases[] = {
        {"card data only", Text("%B4111?;4111?"), LINK_MAX, {}, Text("%B4111?;4111?"), false, 0},
        {"one answer", Answer(3, 0x00), LINK_MAX, {{0, 6, 3, 0x00}}, {}, false, 0},
        {"card, answer, card",
         Concat({Text("AB"), Answer(2, 0x05), Text("C")}),
         LINK_MAX,
         {{2, 7, 2, 0x05}},
         Text("ABC"),
         false,
         0},
        {"two answers, the second refused",
         Concat({Answer(1, 0x00), Answer(2, 0x01)}),
         LINK_MAX,
         {{0, 4, 1, 0x00}, {4, 9, 2, 0x01}},
         {},
         false,
         0},
        {"a length with its high byte set",
         Answer(0x0102, 0x00),
         LINK_MAX,
         {{0, 0x0105, 0x0102, 0x00}},
         {},
         false,
         0},
        {"a header cut after its type byte",
         Concat({Text("A"), {ANSWER_TYPE}}),
         LINK_MAX,
         {},
         Text("A"),
         true,
         1},
        {"a header cut after one length byte",
         Concat({Text("A"), {ANSWER_TYPE, 0x00}}),
         LINK_MAX,
         {},
         Text("A"),
         true,
         1},
        {"an answer cut inside its data",
         Concat({Answer(1, 0x00), Text("x"), {ANSWER_TYPE, 0x00, 0x05, 0x00, 0x41}}),
         LINK_MAX,
         {{0, 4, 1, 0x00}},
         Text("x"),
         true,
         5},
        {"declared length 0 is no answer",
         Concat({{ANSWER_TYPE, 0x00, 0x00}, Text("A")}),
         LINK_MAX,
         {},
         Concat({{ANSWER_TYPE, 0x00, 0x00}, Text("A")}),
         false,
         0},
        {"declared length at the maximum",
         Answer(SMALL_MAX, 0x00),
         SMALL_MAX,
         {{0, 3 + SMALL_MAX, SMALL_MAX, 0x00}},
         {},
         false,
         0},
        {"declared length above the maximum",
         Answer(SMALL_MAX + 1, 0x00),
         SMALL_MAX,
         {},
         Answer(SMALL_MAX + 1, 0x00),
         false,
         0},
        {"0x1C inside card data",
         Concat({Text("%B"), {ANSWER_TYPE}, Text("12?"), Answer(1, 0x00)}),
         LINK_MAX,
         {{6, 10, 1, 0x00}},
         Concat({Text("%B"), {ANSWER_TYPE}, Text("12?")}),
         false,
         0},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The limit is what tells a stray type byte from a header. Without it, a large false
        // length would make the rest of the bytes look like one unfinished answer.
        const ReceivedBytes split = SplitReceivedBytes(
            c.Received.data(), static_cast<int>(c.Received.size()), c.MaxDeclared);
        // This must be an ASSERT: the loop below indexes both lists by the expected count and
        // would run past the end of a shorter result.
        ASSERT_EQ(split.Answers.size(), c.Answers.size());
        for (std::size_t i = 0; i < c.Answers.size(); ++i) {
            EXPECT_EQ(split.Answers[i].Start, c.Answers[i].Start) << "answer " << i;
            EXPECT_EQ(split.Answers[i].End, c.Answers[i].End) << "answer " << i;
            EXPECT_EQ(split.Answers[i].Declared, c.Answers[i].Declared) << "answer " << i;
            EXPECT_EQ(split.Answers[i].Status, c.Answers[i].Status) << "answer " << i;
        }
        EXPECT_EQ(split.Other, c.Other);
        EXPECT_EQ(split.EndsInsideAnswer, c.EndsInsideAnswer);
        // IncompleteStart has a meaning only when the bytes end inside an answer, so the 0 in the
        // other rows is a filler and is not compared.
        if (c.EndsInsideAnswer) {
            EXPECT_EQ(split.IncompleteStart, c.IncompleteStart);
        }
    }
}

struct ScanCase {
    const char* Name;
    Bytes Received;
    // May lie outside the bytes: -1 and the size itself are both tried and must give None.
    int At;
    AnswerScan Scan;
    Expected Frame; // checked unless the scan is None
};

TEST(AnswerDecoders, ScanAnswerAtReadsOneHeader) {
    // AB fills 0 and 1, the first answer 2 to 7 and the second 8 to 11. The rows below use these
    // offsets, so changing a part here moves them.
    const Bytes twoAnswers = Concat({Text("AB"), Answer(3, 0x07), Answer(1, 0x00)});
    // An incomplete answer is filled in as far as it is known. With the length bytes missing, the
    // frame stays all zero. With them present, End is worked out from the declared length and may
    // lie past the received bytes: 1C 00 03 00 41 has 5 bytes but gives End 6. Incomplete rows
    // expect Status 0.
    const ScanCase cases[] = {
        {"before the bytes", twoAnswers, -1, AnswerScan::None, {}},
        {"past the bytes", twoAnswers, static_cast<int>(twoAnswers.size()), AnswerScan::None, {}},
        {"not on a type byte", twoAnswers, 1, AnswerScan::None, {}},
        {"an answer after card data", twoAnswers, 2, AnswerScan::Complete, {2, 8, 3, 0x07}},
        {"status only, ending the bytes", twoAnswers, 8, AnswerScan::Complete, {8, 12, 1, 0x00}},
        {"cut after its type byte", {ANSWER_TYPE}, 0, AnswerScan::Incomplete, {0, 0, 0, 0}},
        {"cut after one length byte", {ANSWER_TYPE, 0x00}, 0, AnswerScan::Incomplete, {0, 0, 0, 0}},
        {"header whole, status missing",
         {ANSWER_TYPE, 0x00, 0x01},
         0,
         AnswerScan::Incomplete,
         {0, 4, 1, 0}},
        {"one data byte short",
         {ANSWER_TYPE, 0x00, 0x03, 0x00, 0x41},
         0,
         AnswerScan::Incomplete,
         {0, 6, 3, 0}},
        {"declared length 0", {ANSWER_TYPE, 0x00, 0x00, 0x00}, 0, AnswerScan::None, {}},
        {"declared length above the maximum", Answer(SMALL_MAX + 1, 0x00), 0, AnswerScan::None, {}},
        {"declared length at the maximum",
         Answer(SMALL_MAX, 0x00),
         0,
         AnswerScan::Complete,
         {0, 3 + SMALL_MAX, SMALL_MAX, 0x00}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        AnswerFrame frame;
        const AnswerScan scan = ScanAnswerAt(c.Received.data(), static_cast<int>(c.Received.size()),
                                             c.At, SMALL_MAX, frame);
        EXPECT_EQ(scan, c.Scan);
        if (c.Scan == AnswerScan::None)
            continue;
        EXPECT_EQ(frame.Start, c.Frame.Start);
        EXPECT_EQ(frame.End, c.Frame.End);
        EXPECT_EQ(frame.Declared, c.Frame.Declared);
        EXPECT_EQ(frame.Status, c.Frame.Status);
        if (c.Scan == AnswerScan::Complete) {
            // The data begins after the type, two length bytes and the status, hence 4. For the
            // answer at 2 that declares 3, the data starts at 6 and has 2 bytes, ending at 8 as
            // End says.
            EXPECT_EQ(frame.DataStart(), c.Frame.Start + 4);
            EXPECT_EQ(frame.DataCount(), c.Frame.Declared - 1);
        }
    }
}

TEST(AnswerDecoders, ConfigurationNeedsTheWholeRecord) {
    // Data byte k is 0x30 + k, so each value shows which byte it came from.
    Bytes data;
    for (int k = 0; k < 20; ++k)
        data.push_back(static_cast<std::uint8_t>(0x30 + k));
    // The buffer holds 20 bytes in every case and Count alone varies, so the decoder has to go by
    // the count it is given. Bytes beyond the record are ignored.
    const struct {
        const char* Name;
        int Count;
        bool Decoded;
    } cases[] = {
        {"no data", 0, false},
        {"one byte short", CONFIGURATION_RECORD_SIZE - 1, false},
        {"the whole record", CONFIGURATION_RECORD_SIZE, true},
        {"more than the record", 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ConfigurationRecord record;
        // No byte decodes to -1, so these marks show whether a refused decode left the record
        // untouched. One is the first field and the other comes from the last byte the checks
        // below cover.
        record.ReadMode = -1;
        record.Enable[2] = -1;
        EXPECT_EQ(DecodeConfiguration(data.data(), c.Count, record), c.Decoded);
        if (!c.Decoded) {
            EXPECT_EQ(record.ReadMode, -1);
            EXPECT_EQ(record.Enable[2], -1);
            continue;
        }
        EXPECT_EQ(record.ReadMode, 0x30);
        EXPECT_EQ(record.OutputInterface, 0x31);
        // The tracks' Start, End and Suffix are interleaved from byte 2 on, three bytes per track,
        // and the Enable bytes follow together from byte 11. Track 2 thus has its start in byte 5
        // (0x35) and its enable in byte 12 (0x3C).
        for (int t = 0; t < 3; ++t) {
            SCOPED_TRACE("track " + std::to_string(t + 1));
            EXPECT_EQ(record.Start[t], 0x32 + 3 * t);
            EXPECT_EQ(record.End[t], 0x33 + 3 * t);
            EXPECT_EQ(record.Suffix[t], 0x34 + 3 * t);
            EXPECT_EQ(record.Enable[t], 0x3B + t);
        }
    }
}

// The byte 0xFF has to come out as 255. Read as a signed char it would be -1, the same as the mark
// set before the call, so the last check also catches sign extension. With a count of 0 the mark
// must survive.
TEST(AnswerDecoders, DataErrorOutputNeedsOneByte) {
    const std::uint8_t data[] = {0xFF};
    int value = -1;
    EXPECT_FALSE(DecodeDataErrorOutput(data, 0, value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(DecodeDataErrorOutput(data, 1, value));
    EXPECT_EQ(value, 0xFF);
}

} // namespace
