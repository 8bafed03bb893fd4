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

// The reader reads three tracks, numbered 1 to 3.
constexpr int TRACK_COUNT = 3;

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

// --- The codes of the reader's settings ---------------------------------------------------
// As GetConfiguration and GetDataErrorOutput report them and the setting commands take them.

// A code as it stands in a settings file (`Key`) and on the dialog's buttons and reports
// (`Label`).
struct ReaderCodeName {
    int Code;
    const char* Key;
    const char16_t* Label;
};

constexpr int OUTPUT_INTERFACE_USB_HID = 0;
constexpr int OUTPUT_INTERFACE_UART = 1;
constexpr int OUTPUT_INTERFACE_USB_KEYBOARD = 2;
constexpr ReaderCodeName OUTPUT_INTERFACES[] = {
    {OUTPUT_INTERFACE_USB_HID, "usb_hid", u"USB_HID"},
    {OUTPUT_INTERFACE_UART, "uart", u"UART_RS232"},
    {OUTPUT_INTERFACE_USB_KEYBOARD, "usb_keyboard", u"USB_KEYBOARD"},
};

constexpr int READ_MODE_COMMAND = 0;
constexpr int READ_MODE_AUTO = 1;
// What a reader whose read mode was never set reports: it reads on command then.
constexpr int READ_MODE_NOT_SET = 255;
constexpr ReaderCodeName READ_MODES[] = {
    {READ_MODE_COMMAND, "command", u"Command Read"},
    {READ_MODE_AUTO, "auto", u"Auto Read"},
};

// The name of `code` in `names`, or nullptr when it has none.
template <int N>
constexpr const ReaderCodeName* FindReaderCode(const ReaderCodeName (&names)[N], int code) {
    for (const ReaderCodeName& name : names)
        if (name.Code == code)
            return &name;
    return nullptr;
}

// Whether the reader sends a card's data when it could not read it: "No" and "Yes".
constexpr int DATA_ERROR_OUTPUT_NO = 1;
constexpr int DATA_ERROR_OUTPUT_YES = 255;

// A track's suffix code carries both suffixes: a CR (0x0D), then an LF (0x0A), after its data.
constexpr int SUFFIX_CR = 1;
constexpr int SUFFIX_LF = 2;
constexpr int SUFFIX_CODE_MAX = SUFFIX_CR | SUFFIX_LF;

// A track's start or end sentinel is one byte: 0 for none, else a character from
// SENTINEL_FIRST to SENTINEL_LAST other than SENTINEL_EXCLUDED (Latin-1 without DEL).
constexpr int NO_SENTINEL = 0;
constexpr int SENTINEL_FIRST = 0x20;
constexpr int SENTINEL_LAST = 0xFF;
constexpr int SENTINEL_EXCLUDED = 0x7F;

// Whether the reader takes `code` as a sentinel: NO_SENTINEL, or a character it can store.
constexpr bool SentinelCodeAllowed(long long code) {
    return code == NO_SENTINEL ||
           (code >= SENTINEL_FIRST && code <= SENTINEL_LAST && code != SENTINEL_EXCLUDED);
}
