/*
 * Moves settings between a reader and a ReaderSettings. Reading sends two requests and merges
 * their answers; writing is only planned here, as an ordered list of steps that pair the frame's
 * bytes with a function that sends the same setting over a link. Planning touches no reader, and
 * the steps own copies of their values, so they can be shown first and run later. The baud rate
 * comes last in the plan because it changes how the reader can be reached.
 */
#include "tools/cli/ReaderOperations.h"

#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"
#include "protocol/ReaderFacts.h"
#include "settings/SettingKeys.h"
#include "tools/cli/LinkFailureText.h"

#include <cstdio>

namespace {

// "read_mode = auto": a step named as the file names the setting.
std::string Named(const SettingKey& key, int value) {
    return key.Name + " = " + SettingValueText(key.Field, value);
}

// The frame is built apart from `send`, so the caller has to give both the same value or the bytes
// shown would differ from the setting sent.
SettingStep OneByteStep(std::string what, const char* templateText, int value,
                        std::function<int(CReaderLink&, LinkKind)> send) {
    SettingStep step;
    step.What = std::move(what);
    step.Frame = BuildRequestFrame(templateText, &value);
    step.Send = std::move(send);
    return step;
}

SettingStep PackageFormatStep(const ReaderSettings& settings) {
    const PackageFormatValues values = PackageFormatFromSettings(settings);
    SettingStep step;
    step.What = "package format (sentinels, suffixes and enables of tracks 1-3)";
    // The payload text is loaded and then turned into the frame in this same buffer, so it needs
    // room for the finished frame and not just for the text.
    std::vector<std::uint8_t> buffer(FRAME_BUFFER_SIZE);
    LoadPackageFormatText(buffer.data(), values);
    const int length = BuildFrameInPlace(buffer.data(), RawPayload);
    // A length of 0 or less from the builder gives an empty frame; used directly, a negative one
    // would make an invalid range.
    step.Frame.assign(buffer.begin(), buffer.begin() + (length > 0 ? length : 0));
    step.Send = [values](CReaderLink& link, LinkKind kind) {
        return link.SetPackageFormat(kind, values);
    };
    return step;
}

} // namespace

// `settings` is assigned only after both requests succeed, so a failure leaves the caller's values
// untouched. Entries in `problems` do not make the result false.
bool ReadReaderSettings(ReaderConnection& connection, ReaderSettings& settings,
                        std::vector<std::string>& problems, std::string& error) {
    CReaderLink& link = connection.Link();
    const LinkKind kind = connection.Kind();
    ConfigurationRecord record;
    if (!link.GetConfigurationRecord(kind, record)) {
        error = "get configuration: " + LastLinkFailureText(link, kind);
        return false;
    }
    int dataErrorOutput = 0;
    if (!link.GetDataErrorOutput(kind, dataErrorOutput)) {
        error = "get data error output: " + LastLinkFailureText(link, kind);
        return false;
    }
    settings = SettingsFromReader(record, dataErrorOutput, problems);
    // Over a COM port the rate is the one the port is open at, since the reader is answering
    // there.
    if (kind == Serial)
        settings.BaudRate = connection.Baud();
    return true;
}

std::vector<SettingStep> PlanSettingSteps(const ReaderSettings& settings, LinkKind kind,
                                          std::vector<std::string>& skipped) {
    std::vector<SettingStep> steps;
    if (settings.NamesAnyTrackSetting())
        steps.push_back(PackageFormatStep(settings));
    // The one-byte settings, in the order they are sent.
    const struct {
        SettingField Field;
        const char* Template;
        int (CReaderLink::*Set)(LinkKind, int);
    } oneByte[] = {
        {SettingField::DataErrorOutput, CMD_SET_DATA_ERROR_OUTPUT,
         &CReaderLink::SetDataErrorOutput},
        {SettingField::OutputInterface, CMD_SET_OUTPUT_INTERFACE, &CReaderLink::SetOutputInterface},
        {SettingField::ReadMode, CMD_SET_READ_MODE, &CReaderLink::SetReadMode},
    };
    for (const auto& setting : oneByte) {
        const SettingKey& key = SettingKeyOf(setting.Field);
        // A setting that was not named is distinct from one named with value 0: the first is
        // passed over, the second still gets its step.
        const std::optional<int> named = GetSetting(settings, key);
        if (!named)
            continue;
        const int value = *named;
        // The setter is copied out of the table because the step outlives this function, and a
        // reference to `setting` would then dangle.
        const auto set = setting.Set;
        steps.push_back(OneByteStep(
            Named(key, value), setting.Template, value,
            [value, set](CReaderLink& link, LinkKind k) { return (link.*set)(k, value); }));
    }
    if (settings.BaudRate) {
        const int rate = *settings.BaudRate;
        const std::string named = Named(SettingKeyOf(SettingField::BaudRate), rate);
        if (kind == Hid) {
            skipped.push_back(named +
                              ": not set over USB HID (the serial rate is set over a COM port)");
        } else {
            // The reader is sent the item number that stands for the rate, while the step's name
            // and NewBaud keep the rate itself.
            const int item = BaudItemOfRate(rate);
            SettingStep step = OneByteStep(
                named, CMD_SET_READER_BAUD_RATE, item,
                [item](CReaderLink& link, LinkKind) { return link.SetReaderBaudRate(item); });
            // Tells whoever runs the step that the port must be opened again at this rate; a
            // request sent at the old one would no longer reach the reader.
            step.NewBaud = rate;
            steps.push_back(std::move(step));
        }
    }
    return steps;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Room for two digits and the terminator. Bytes 2, 10 and 255 give "02 0A FF", and no bytes
    // give an empty text.
    char hex[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        if (!text.empty())
            text += ' ';
        text += hex;
    }
    return text;
}
