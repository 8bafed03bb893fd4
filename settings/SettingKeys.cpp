/*
 * Holds one constant table with a row per setting and answers from it: key lists, key names,
 * reading and writing a member of ReaderSettings, and which values are allowed. The templates
 * before the table turn member pointers into plain functions, so a caller goes from a SettingField
 * to its row by index and then through the row's functions. That indexing is right only while the
 * rows stand in enum order, which a static_assert checks at compile time. The key list is built
 * once, on first use, and then shared.
 */
#include "settings/SettingKeys.h"

#include "protocol/RateList.h"
#include "protocol/ReaderFacts.h"
#include "settings/SettingTable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace {

// Overloads on the member's type let one template serve int and bool members alike; an int passes
// through, empty staying empty.
std::optional<int> AsCode(const std::optional<int>& value) {
    return value;
}
// An unset bool stays empty rather than becoming 0, so "not there" and false remain different
// values.
std::optional<int> AsCode(const std::optional<bool>& value) {
    return value ? std::optional<int>(*value ? 1 : 0) : std::nullopt;
}
void Assign(std::optional<int>& to, std::optional<int> value) {
    to = value;
}
// Any nonzero code becomes true and reads back as 1, so only a setting whose codes are 0 and 1
// comes back unchanged from a bool member.
void Assign(std::optional<bool>& to, std::optional<int> value) {
    to = value ? std::optional<bool>(*value != 0) : std::nullopt;
}

// A member of ReaderSettings, or of each of its tracks, as a setting's place.
template <auto Member>
constexpr SettingPlace TopLevel = {
    [](const ReaderSettings& settings, int) { return AsCode(settings.*Member); },
    [](ReaderSettings& settings, int, std::optional<int> value) {
        Assign(settings.*Member, value);
    },
};
template <auto Member>
constexpr SettingPlace InTrack = {
    [](const ReaderSettings& settings, int track) {
        // The track indexes the array unchecked, so it must be 0 to 2; the -1 of a top-level key
        // is for TopLevel, which ignores it.
        return AsCode(settings.Tracks[track].*Member);
    },
    [](ReaderSettings& settings, int track, std::optional<int> value) {
        Assign(settings.Tracks[track].*Member, value);
    },
};

// The reader's values: a member of its configuration record, per track or not, and the
// package format payload's per-track values (a shared code's bits ORed in).
template <auto Member> int Reported(const ReaderReport& report, int) {
    return report.Record.*Member;
}
template <auto Member> int ReportedInTrack(const ReaderReport& report, int track) {
    // The parentheses apply the member pointer to the record first, so that the index picks a
    // track from the array it names.
    return (report.Record.*Member)[track];
}
int ReportedDataErrorOutput(const ReaderReport& report, int) {
    return report.DataErrorOutput;
}
template <auto Member> void PackInTrack(PackageFormatValues& values, int track, int code) {
    // The slot's own type is deduced and the code narrowed to it, so a code must fit the payload's
    // element type to arrive unchanged.
    auto& slot = (values.*Member)[track];
    slot = static_cast<std::remove_reference_t<decltype(slot)>>(code);
}
// suffix_cr and suffix_lf fill the same Suffix entry, so assigning would let the second row wipe
// the first one's bit. Nothing is cleared here: the entry has to start without stale bits.
template <auto Member> void PackBitsInTrack(PackageFormatValues& values, int track, int code) {
    (values.*Member)[track] |= code;
}

// One row per setting, in the file's order; the tracks' rows stand together.
constexpr SettingRow ROWS[] = {
    {.Field = SettingField::OutputInterface,
     .Name = "output_interface",
     .PerTrack = false,
     .Kind = SettingKind::Named,
     .Names = OUTPUT_INTERFACES,
     .Place = TopLevel<&ReaderSettings::OutputInterface>,
     .Reader = {.Reported = Reported<&ConfigurationRecord::OutputInterface>}},
    {.Field = SettingField::ReadMode,
     .Name = "read_mode",
     .PerTrack = false,
     .Kind = SettingKind::Named,
     .Names = READ_MODES,
     .Place = TopLevel<&ReaderSettings::ReadMode>,
     .Reader = {.Reported = Reported<&ConfigurationRecord::ReadMode>,
                .NotSetCode = READ_MODE_NOT_SET}},
    {.Field = SettingField::DataErrorOutput,
     .Name = "data_error_output",
     .PerTrack = false,
     .Kind = SettingKind::Boolean,
     .FalseCode = DATA_ERROR_OUTPUT_NO,
     .TrueCode = DATA_ERROR_OUTPUT_YES,
     .Place = TopLevel<&ReaderSettings::DataErrorOutput>,
     .Reader = {.Reported = ReportedDataErrorOutput}},
    {.Field = SettingField::StartSentinel,
     .Name = "start_sentinel",
     .PerTrack = true,
     .Kind = SettingKind::Sentinel,
     .Place = InTrack<&TrackSettings::StartSentinel>,
     .Reader = {.Reported = ReportedInTrack<&ConfigurationRecord::Start>,
                .Pack = PackInTrack<&PackageFormatValues::Start>}},
    {.Field = SettingField::EndSentinel,
     .Name = "end_sentinel",
     .PerTrack = true,
     .Kind = SettingKind::Sentinel,
     .Place = InTrack<&TrackSettings::EndSentinel>,
     .Reader = {.Reported = ReportedInTrack<&ConfigurationRecord::End>,
                .Pack = PackInTrack<&PackageFormatValues::End>}},
    {.Field = SettingField::SuffixCr,
     .Name = "suffix_cr",
     .PerTrack = true,
     .Kind = SettingKind::Boolean,
     .Place = InTrack<&TrackSettings::SuffixCr>,
     .Reader = {.Reported = ReportedInTrack<&ConfigurationRecord::Suffix>,
                .Pack = PackBitsInTrack<&PackageFormatValues::Suffix>,
                .Bit = SUFFIX_CR,
                .BitName = "CR"}},
    {.Field = SettingField::SuffixLf,
     .Name = "suffix_lf",
     .PerTrack = true,
     .Kind = SettingKind::Boolean,
     .Place = InTrack<&TrackSettings::SuffixLf>,
     .Reader = {.Reported = ReportedInTrack<&ConfigurationRecord::Suffix>,
                .Pack = PackBitsInTrack<&PackageFormatValues::Suffix>,
                .Bit = SUFFIX_LF,
                .BitName = "LF"}},
    {.Field = SettingField::Enabled,
     .Name = "enabled",
     .PerTrack = true,
     .Kind = SettingKind::Boolean,
     .Place = InTrack<&TrackSettings::Enabled>,
     .Reader = {.Reported = ReportedInTrack<&ConfigurationRecord::Enable>,
                .Pack = PackInTrack<&PackageFormatValues::Enable>}},
    // The connection's rate, not the record's; a file that does not name it leaves it out.
    {.Field = SettingField::BaudRate,
     .Name = "baud_rate",
     .PerTrack = false,
     .Kind = SettingKind::BaudRate,
     .Place = TopLevel<&ReaderSettings::BaudRate>,
     .WrittenWhenNotThere = false},
};

constexpr bool RowsFollowTheFields() {
    // The count goes first: a missing or extra row fails here, and the loop can then compare each
    // index with its field. A row left without a place shows as a null Get.
    if (std::size(ROWS) != static_cast<std::size_t>(SettingField::Count))
        return false;
    for (std::size_t i = 0; i < std::size(ROWS); ++i)
        if (ROWS[i].Field != static_cast<SettingField>(i) || ROWS[i].Place.Get == nullptr)
            return false;
    return true;
}
static_assert(RowsFollowTheFields(), "one row per SettingField, in its order, each with a place");

} // namespace

std::span<const SettingRow> SettingRows() {
    return ROWS;
}

// The enum value is the index, unchecked. Count is not a setting and would point one past the last
// row.
const SettingRow& SettingRowOf(SettingField field) {
    return ROWS[static_cast<std::size_t>(field)];
}

// The list is filled on the first call and never changed, so pointers and references into it stay
// good for later callers. It has 19 keys: three top-level ones, five for each of three tracks,
// then baud_rate.
const std::vector<SettingKey>& AllSettingKeys() {
    // The tracks' rows stand where the first of them is, track by track.
    static const std::vector<SettingKey> keys = [] {
        std::vector<SettingKey> all;
        bool tracksDone = false;
        for (const SettingRow& row : ROWS) {
            if (!row.PerTrack) {
                all.push_back({row.Field, -1, row.Name});
                continue;
            }
            // The first per-track row has already added the keys of every track; going on would
            // add them again.
            if (tracksDone)
                continue;
            tracksDone = true;
            // With the track as the outer loop, track1.start_sentinel to track1.enabled come
            // before track2.start_sentinel. Names count tracks from 1, Track from 0.
            for (int track = 0; track < TRACK_COUNT; ++track)
                for (const SettingRow& trackRow : ROWS)
                    if (trackRow.PerTrack)
                        all.push_back({trackRow.Field, track,
                                       "track" + std::to_string(track + 1) + "." + trackRow.Name});
        }
        return all;
    }();
    return keys;
}

const SettingKey& SettingKeyOf(SettingField field) {
    const std::vector<SettingKey>& keys = AllSettingKeys();
    // Dereferenced without a test for end(), since each field below Count has at least one key.
    // The first match of a per-track field is the one with Track 0.
    return *std::find_if(keys.begin(), keys.end(),
                         [field](const SettingKey& key) { return key.Field == field; });
}

const char* SettingFieldName(SettingField field) {
    return SettingRowOf(field).Name;
}

// For "tracks" this gives "output_interface, read_mode, data_error_output, tracks, baud_rate"; for
// nullptr the same without "tracks".
std::string TopLevelKeyNames(const char* tracksKey) {
    std::string text;
    bool tracksDone = false;
    for (const SettingRow& row : ROWS) {
        const char* name = row.Name;
        if (row.PerTrack) {
            if (tracksDone || tracksKey == nullptr)
                continue;
            tracksDone = true;
            name = tracksKey;
        }
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

std::string TrackKeyNames() {
    std::string text;
    for (const SettingRow& row : ROWS)
        if (row.PerTrack)
            text += (text.empty() ? "" : ", ") + std::string(row.Name);
    return text;
}

std::optional<int> GetSetting(const ReaderSettings& settings, const SettingKey& key) {
    return SettingRowOf(key.Field).Place.Get(settings, key.Track);
}

// The value is stored as given, so checking it is the caller's part; nullopt unsets the setting.
void SetSetting(ReaderSettings& settings, const SettingKey& key, std::optional<int> value) {
    SettingRowOf(key.Field).Place.Set(settings, key.Track, value);
}

bool SettingValueAllowed(SettingField field, int value) {
    const SettingRow& row = SettingRowOf(field);
    switch (row.Kind) {
    case SettingKind::Boolean:
        // Compared with the row's codes, not with 0 and 1, because data error output has a pair of
        // its own.
        return value == row.FalseCode || value == row.TrueCode;
    case SettingKind::Sentinel:
        return SentinelCodeAllowed(value);
    case SettingKind::BaudRate:
        // Item 0 counts as a listed rate, hence >= 0.
        return BaudItemOfRate(value) >= 0;
    case SettingKind::Named:
        break;
    }
    // Only named settings get here; a row with an empty name list would allow nothing, as any_of
    // is false for an empty range.
    return std::any_of(row.Names.begin(), row.Names.end(),
                       [value](const ReaderCodeName& name) { return name.Code == value; });
}

std::string AllowedReaderValues(SettingField field) {
    const SettingRow& row = SettingRowOf(field);
    switch (row.Kind) {
    case SettingKind::Boolean:
        // Codes are shown with their meaning because this text is about what a reader reports: the
        // default pair gives "1 (true), 0 (false)". Named settings list their words instead.
        return std::to_string(row.TrueCode) + " (true), " + std::to_string(row.FalseCode) +
               " (false)";
    case SettingKind::Sentinel:
        return std::to_string(NO_SENTINEL) + " (none), " + std::to_string(SENTINEL_FIRST) + " to " +
               std::to_string(SENTINEL_LAST) + " but " + std::to_string(SENTINEL_EXCLUDED);
    case SettingKind::BaudRate:
        return RateListText(READER_BAUD_RATES);
    case SettingKind::Named:
        break;
    }
    std::string text;
    for (const ReaderCodeName& name : row.Names)
        text += (text.empty() ? "" : ", ") + std::string(name.Key);
    return text;
}
