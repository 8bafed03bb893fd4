// The package-format controls and the data error output buttons as values: what Get Config and
// loading a settings file put into them, and where each track's controls are.
#pragma once

#include "app/T830StripewrightDlg.h"
#include "protocol/ReaderFacts.h"

#include <array>
#include <optional>

// One track's controls, in the dialog's order.
struct TrackControls {
    CEdit& editStart;
    CEdit& editEnd;
    CButton& chkCr;
    CButton& chkLf;
    CButton& chkEnabled;
};
std::array<TrackControls, TRACK_COUNT> TrackControlsOf(CT830StripewrightDlg& dlg);

// What the controls are to show. A value that is not there leaves its control as it is.
struct FormatControlValues {
    std::optional<CString> strStart[TRACK_COUNT];
    std::optional<CString> strEnd[TRACK_COUNT];
    std::optional<bool> bSuffixCr[TRACK_COUNT];
    std::optional<bool> bSuffixLf[TRACK_COUNT];
    std::optional<bool> bEnabled[TRACK_COUNT];
    std::optional<int> nDataErrorOutput; // DATA_ERROR_OUTPUT_NO or _YES; any other changes nothing
};

// Sets the controls that `values` names; check states and texts only, never enabled states.
// What it sets counts as known of the reader (Get Config and Load fill them from the reader or
// from a file of its settings).
void SetFormatControls(CT830StripewrightDlg& dlg, const FormatControlValues& values);

// The package-format settings by index, as the dialog's m_bFormatKnown counts them: five a
// track (start and end sentinel, CR, LF, enabled), then the data error output.
constexpr int FORMAT_SETTINGS_PER_TRACK = 5;
constexpr int FORMAT_DATA_ERROR_OUTPUT = 3 * FORMAT_SETTINGS_PER_TRACK;
// Whether the setting's control holds something Save may write: what Get Config or Load put
// there, or what the user made of it.
bool FormatSettingKnown(CT830StripewrightDlg& dlg, int nSetting);

// The data error output button a code selects, as reports name it: "No" or "Yes"; nullptr
// for any other code.
LPCWSTR DataErrorOutputLabel(int code);
