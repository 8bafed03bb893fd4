// The text of a reader settings file, as Load and stripewright-cli read it. Beyond what the
// sanitizers see: a refused file gives one line that starts with the file's name and leaves the
// settings as they were, and what a file sets is written out by ReaderSettingsToJson as a file
// that reads back the same.
#include "fuzz/FuzzCheck.h"

#include "settings/ReaderSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr char FILE_NAME[] = "fuzz.json";

// Settings no file gives, so that any change a refused file makes to them shows.
ReaderSettings Untouched() {
    ReaderSettings settings;
    settings.ReadMode = -7;
    settings.Tracks[1].StartSentinel = -7;
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // LoadReaderSettingsFile refuses a larger file before it reads it.
    if (size > static_cast<std::size_t>(READER_SETTINGS_MAX_FILE_SIZE))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReaderSettings settings = Untouched();
    std::string error;
    if (!ParseReaderSettings(text, FILE_NAME, settings, error)) {
        FUZZ_REQUIRE(settings == Untouched());
        FUZZ_REQUIRE(error.rfind(std::string(FILE_NAME) + ":", 0) == 0);
        FUZZ_REQUIRE(error.find_first_of("\r\n") == std::string::npos);
        return 0;
    }
    FUZZ_REQUIRE(error.empty());
    const std::string written = ReaderSettingsToJson(settings);
    ReaderSettings reread;
    std::string rereadError;
    FUZZ_REQUIRE(ParseReaderSettings(written, FILE_NAME, reread, rereadError));
    FUZZ_REQUIRE(reread == settings);
    return 0;
}
