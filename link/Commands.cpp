// The reader's commands as operations of the link: each loads its request text, runs the
// exchange and reads what it needs from a good answer.
#include "link/ReaderLink.h"

#include "protocol/Answers.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"
#include "protocol/PackageFormat.h"

namespace {

// Serves the commands that read nothing from their answer. TakeAnswer has already turned away a
// non-zero status before it calls this, so returning true makes any answer with status 0 a
// success, whatever data it carries.
bool IgnoreData(const BYTE*, int) {
    return true;
}

BYTE SentinelByte(const CString& sentinel) {
    // Each sentinel has room for exactly one byte: a longer text gives its first character.
    BYTE bytes[32] = {};
    // The call needs somewhere to put its count, but nothing reads it here: the zeroed array
    // already makes the result 0 when the text puts no byte in it.
    int count = 0;
    CopyTextToBytes(sentinel, bytes, count);
    return bytes[0];
}

} // namespace

void CopyTextToBytes(const CString& text, BYTE* out, int& count) {
    const std::u16string& units = text.str();
    CopyTextToBytes(units.data(), static_cast<int>(units.size()), out, count);
}

// The version is appended, so a caller that reuses its string must clear it first. On failure the
// text stays as it was.
int CReaderLink::GetFirmwareVersion(LinkKind kind, CString& text) {
    std::vector<BYTE> bytes;
    if (!GetFirmwareVersionBytes(kind, bytes))
        return 0;
    text += BytesAsText(bytes.data(), static_cast<int>(bytes.size()));
    return 1;
}

int CReaderLink::GetFirmwareVersionBytes(LinkKind kind, std::vector<BYTE>& bytes) {
    // The text has to be loaded anew before each exchange, because BuildFrame turns
    // m_CommandBuffer into the frame in place and leaves no template behind.
    LoadCommandText(CMD_GET_FIRMWARE_VERSION, nullptr);
    return RunExchange(kind, HexText, [&bytes](const BYTE* data, int count) {
        // This runs before RunExchange returns, so capturing the caller's vector by reference
        // holds. It replaces the old contents, and an answer with status 0 and no data succeeds
        // with an empty vector.
        bytes.assign(data, data + count);
        return true;
    });
}

int CReaderLink::SetOutputInterface(LinkKind kind, int value) {
    // The value is not range-checked here. If the reader refuses it, the method returns 0 and
    // NoteFailure keeps the status.
    LoadCommandText(CMD_SET_OUTPUT_INTERFACE, &value);
    return RunExchange(kind, HexText, IgnoreData);
}

int CReaderLink::SetReadMode(LinkKind kind, int value) {
    LoadCommandText(CMD_SET_READ_MODE, &value);
    return RunExchange(kind, HexText, IgnoreData);
}

int CReaderLink::GetConfiguration(LinkKind kind, int& readMode, int& outputInterface,
                                  CString& t1Start, CString& t1End, int& t1Suffix, CString& t2Start,
                                  CString& t2End, int& t2Suffix, CString& t3Start, CString& t3End,
                                  int& t3Suffix, int& t1Enable, int& t2Enable, int& t3Enable) {
    // An answer without the whole record fails and leaves every value as it was.
    ConfigurationRecord record;
    if (!GetConfigurationRecord(kind, record))
        return 0;
    readMode = record.ReadMode;
    outputInterface = record.OutputInterface;
    // Record index 0 is track 1, so t1 to t3 come from indexes 0 to 2.
    t1Start = ByteAsText(record.Start[0]);
    t1End = ByteAsText(record.End[0]);
    t1Suffix = record.Suffix[0];
    t2Start = ByteAsText(record.Start[1]);
    t2End = ByteAsText(record.End[1]);
    t2Suffix = record.Suffix[1];
    t3Start = ByteAsText(record.Start[2]);
    t3End = ByteAsText(record.End[2]);
    t3Suffix = record.Suffix[2];
    t1Enable = record.Enable[0];
    t2Enable = record.Enable[1];
    t3Enable = record.Enable[2];
    return 1;
}

int CReaderLink::GetConfigurationRecord(LinkKind kind, ConfigurationRecord& record) {
    LoadCommandText(CMD_GET_CONFIGURATION, nullptr);
    return RunExchange(kind, HexText, [&record](const BYTE* data, int count) {
        // An answer without the whole record fails and leaves the record as it was.
        ConfigurationRecord decoded;
        // Returning false makes TakeAnswer note the failure as Malformed, even though the reader
        // reported status 0.
        if (!DecodeConfiguration(data, count, decoded))
            return false;
        record = decoded;
        return true;
    });
}

int CReaderLink::ResetConfiguration(LinkKind kind) {
    LoadCommandText(CMD_RESET_CONFIGURATION, nullptr);
    return RunExchange(kind, HexText, IgnoreData);
}

// Takes no LinkKind because the command goes over the serial link only. It tells the reader its
// new rate and does not itself change the port's speed.
int CReaderLink::SetReaderBaudRate(int value) {
    LoadCommandText(CMD_SET_READER_BAUD_RATE, &value);
    return RunExchange(Serial, HexText, IgnoreData);
}

int CReaderLink::SetDataErrorOutput(LinkKind kind, int value) {
    LoadCommandText(CMD_SET_DATA_ERROR_OUTPUT, &value);
    return RunExchange(kind, HexText, IgnoreData);
}

int CReaderLink::GetDataErrorOutput(LinkKind kind, int& value) {
    LoadCommandText(CMD_GET_DATA_ERROR_OUTPUT, nullptr);
    return RunExchange(kind, HexText, [&value](const BYTE* data, int count) {
        // The decoder's result decides the outcome: an answer without a data byte fails as
        // Malformed, otherwise value becomes the first byte.
        return DecodeDataErrorOutput(data, count, value);
    });
}

int CReaderLink::SetPackageFormat(LinkKind kind, const CString& t1Start, const CString& t1End,
                                  int t1Suffix, const CString& t2Start, const CString& t2End,
                                  int t2Suffix, const CString& t3Start, const CString& t3End,
                                  int t3Suffix, int t1Enable, int t2Enable, int t3Enable) {
    PackageFormatValues values;
    // These arrays line the separate arguments up by track, so their order must match the
    // record's: a t2Start of "%" ends up as 0x25 in values.Start[1].
    const CString* starts[] = {&t1Start, &t2Start, &t3Start};
    const CString* ends[] = {&t1End, &t2End, &t3End};
    const int suffixes[] = {t1Suffix, t2Suffix, t3Suffix};
    const int enables[] = {t1Enable, t2Enable, t3Enable};
    for (int track = 0; track < TRACK_COUNT; ++track) {
        values.Start[track] = SentinelByte(*starts[track]);
        values.End[track] = SentinelByte(*ends[track]);
        values.Suffix[track] = suffixes[track];
        values.Enable[track] = enables[track];
    }
    return SetPackageFormat(kind, values);
}

int CReaderLink::SetPackageFormat(LinkKind kind, const PackageFormatValues& values) {
    LoadPackageFormatText(m_CommandBuffer, values);
    // The mode must suit what the loader left in the buffer: this payload comes from
    // LoadPackageFormatText and is framed as RawPayload, while the commands loaded by
    // LoadCommandText use HexText.
    return RunExchange(kind, RawPayload, IgnoreData);
}
