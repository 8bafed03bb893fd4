// What is fixed about the reader and its wire: identities, frame types, sizes and rates. Every
// part of the program, the probe and the tools take these from here.
#pragma once

#include <cstdint>

// The reader on USB: vendor, and its product IDs in the order Connect tries them.
constexpr std::uint16_t READER_VENDOR_ID = 0x4E7A;
constexpr std::uint16_t READER_PRODUCT_ID = 0x0131;
constexpr std::uint16_t READER_PRODUCT_ID_ALT = 0x0511;
constexpr std::uint16_t READER_PRODUCT_IDS[] = {READER_PRODUCT_ID, READER_PRODUCT_ID_ALT};

// First byte of a request frame, and of the reader's answer to a command. Over USB HID the
// reassembly also takes answers that start with one of the other two.
constexpr std::uint8_t REQUEST_MARK = 0x1B;
constexpr std::uint8_t ANSWER_TYPE = 0x1C;
constexpr std::uint8_t ANSWER_TYPE_HID_LONG = 0x2C;
constexpr std::uint8_t ANSWER_TYPE_HID_RAW = 0x0C;
// Type and two length bytes come before an answer's status and data.
constexpr int ANSWER_HEADER_SIZE = 3;

// The command and answer buffers of the link hold this many bytes.
constexpr int FRAME_BUFFER_SIZE = 3000;
// A USB HID report: the report ID byte and 64 frame bytes.
constexpr int HID_REPORT_SIZE = 65;
constexpr int HID_FRAME_BYTES_PER_REPORT = 64;

// How BuildFrame turns the command buffer into frame bytes; any value but 0 is RawPayload.
enum FrameMode : int { HexText = 0, RawPayload = 1 };

// The reader's serial rates as the dialog's baud-rate lists offer them, by item index.
constexpr int READER_BAUD_RATES[] = {9600, 19200, 28800, 38400, 57600, 115200};
constexpr int READER_BAUD_RATE_COUNT = sizeof(READER_BAUD_RATES) / sizeof(READER_BAUD_RATES[0]);
// The item the dialog selects when it opens (115200), and the reader's factory rate (9600).
constexpr int READER_DEFAULT_BAUD_ITEM = 5;
constexpr int READER_FACTORY_BAUD_RATE = 9600;

// The rate of list item `index`; 0 for no selection or any other index.
constexpr int BaudRateOfItem(int index) {
    return index >= 0 && index < READER_BAUD_RATE_COUNT ? READER_BAUD_RATES[index] : 0;
}

// The list item of `rate`, or -1 when the lists do not offer it.
constexpr int BaudItemOfRate(int rate) {
    for (int i = 0; i < READER_BAUD_RATE_COUNT; ++i)
        if (READER_BAUD_RATES[i] == rate)
            return i;
    return -1;
}
