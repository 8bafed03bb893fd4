// The request text of every command the reader knows: request mark, length and command bytes
// (and, for the data error output, two fixed parameter bytes). Parameter digits follow at
// the template's end.
#pragma once

constexpr char CMD_GET_FIRMWARE_VERSION[] = "1B00022521";
constexpr char CMD_SET_OUTPUT_INTERFACE[] = "1B00031016";
constexpr char CMD_SET_PACKAGE_FORMAT[] = "1B00121017";
constexpr char CMD_SET_READ_MODE[] = "1B00031018";
constexpr char CMD_GET_CONFIGURATION[] = "1B00021019";
constexpr char CMD_RESET_CONFIGURATION[] = "1B00021021";
constexpr char CMD_SET_READER_BAUD_RATE[] = "1B00032512";
constexpr char CMD_SET_DATA_ERROR_OUTPUT[] = "1B0005101A2C01";
constexpr char CMD_GET_DATA_ERROR_OUTPUT[] = "1B0002101B";

// The payload of the package format command: two items, tag + count + values.
constexpr unsigned char PACKAGE_TRACK_FORMAT_TAG = 0x2A;
constexpr unsigned char PACKAGE_TRACK_FORMAT_COUNT = 0x09;
constexpr unsigned char PACKAGE_TRACK_ENABLE_TAG = 0x2B;
constexpr unsigned char PACKAGE_TRACK_ENABLE_COUNT = 0x03;
constexpr int PACKAGE_PAYLOAD_SIZE = 16;
// Where the raw payload starts in the command text (after the ten-character header).
constexpr int RAW_PAYLOAD_TEXT_OFFSET = 10;
