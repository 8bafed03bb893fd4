/*
 * Puts the failure a link recorded into one phrase, with no reader name or line end, for callers
 * to append to their own words.
 */
#include "tools/cli/LinkFailureText.h"

#include "tools/cli/StopSignals.h"
#include "tools/probe/ProbeReport.h"

#include <cstdio>

std::string WaitText(DWORD milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    const DWORD fraction = milliseconds % 1000;
    if (fraction != 0) {
        char digits[8];
        // Padding to three digits keeps the place value: 1050 ms gives ".050", and so "1.05 s".
        std::snprintf(digits, sizeof digits, ".%03u", static_cast<unsigned>(fraction));
        std::string decimals = digits;
        // The fraction is not zero here, so a digit other than 0 ends the loop before it reaches
        // the point.
        while (decimals.back() == '0')
            decimals.pop_back();
        text += decimals;
    }
    return text + " s";
}

std::string LinkFailureText(LinkFailure cause, BYTE status, DWORD answerWaitMs, LinkKind kind) {
    switch (cause) {
    case LinkFailure::NotOpen:
        return "the reader is not open";
    case LinkFailure::WriteFailed:
        return "the request could not be written";
    case LinkFailure::NoAnswer:
        return "no answer within " + WaitText(answerWaitMs);
    case LinkFailure::Refused:
        return "refused by the reader (" + StatusText(status) + ")";
    case LinkFailure::Malformed:
        return "an answer too short or malformed";
    case LinkFailure::Vanished:
        return kind == Hid ? "the USB HID interface vanished (device unplugged?)"
                           : "the port vanished (device unplugged?)";
    case LinkFailure::Stopped:
        // The signal is looked up now; `cause` says only that a stop came.
        return "stopped by " + StopSignalName(StopSignalCaught()) + " before its answer came";
    case LinkFailure::None:
        break;
    }
    return "no good answer";
}

// Reads the link as it stands, so call it before another command or a changed answer wait replaces
// those values.
std::string LastLinkFailureText(const CReaderLink& link, LinkKind kind) {
    return LinkFailureText(link.LastFailure(), link.LastFailureStatus(), link.AnswerWait(), kind);
}
