/*
 * Composes the package format command as header text followed directly by raw payload bytes, the
 * mixed layout that BuildFrameInPlace accepts only in RawPayload mode.
 */
#include "protocol/PackageFormat.h"

#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"

void LoadPackageFormatText(std::uint8_t* buffer, const PackageFormatValues& values) {
    LoadCommandText(buffer, CMD_SET_PACKAGE_FORMAT, nullptr);
    int p = RAW_PAYLOAD_TEXT_OFFSET;
    auto put = [buffer, &p](int value) { buffer[p++] = static_cast<std::uint8_t>(value & 0xFF); };
    // The 2 + 9 + 2 + 3 values fill positions 10 to 25; their number must agree with the length in
    // the header text.
    put(PACKAGE_TRACK_FORMAT_TAG);
    put(PACKAGE_TRACK_FORMAT_COUNT);
    for (int track = 0; track < TRACK_COUNT; ++track) {
        put(values.Start[track]);
        put(values.End[track]);
        put(values.Suffix[track]);
    }
    put(PACKAGE_TRACK_ENABLE_TAG);
    put(PACKAGE_TRACK_ENABLE_COUNT);
    for (int track = 0; track < TRACK_COUNT; ++track)
        put(values.Enable[track]);
}
