// KEY=VALUE assignments as stripewright-cli set takes them, one a line, applied in turn to the
// same settings. Beyond what the sanitizers see: a refused assignment names what is wrong and
// changes nothing, one taken changes nothing more when applied again, and whatever the
// assignments set is written by ReaderSettingsToJson as a file that reads back the same (so an
// assignment takes no value a settings file refuses).
#include "fuzz/FuzzCheck.h"

#include "settings/ReaderSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReaderSettings settings;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string assignment = text.substr(at, end - at);
        at = end + 1;

        const ReaderSettings before = settings;
        std::string error;
        if (!ApplySettingAssignment(assignment, settings, error)) {
            FUZZ_REQUIRE(settings == before);
            FUZZ_REQUIRE(!error.empty());
            continue;
        }
        ReaderSettings again = settings;
        std::string againError;
        FUZZ_REQUIRE(ApplySettingAssignment(assignment, again, againError));
        FUZZ_REQUIRE(again == settings);
    }
    const std::string written = ReaderSettingsToJson(settings);
    ReaderSettings reread;
    std::string error;
    FUZZ_REQUIRE(ParseReaderSettings(written, "assignments.json", reread, error));
    FUZZ_REQUIRE(reread == settings);
    return 0;
}
