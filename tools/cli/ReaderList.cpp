/*
 * Decides what to say about a COM port or USB HID interface that may hold a reader, and carries
 * that verdict between processes and out to the user. A full search gathers candidates without
 * sending anything, lets RunMembers ask them in separate runs, and rebuilds the rows from the JSON
 * those runs report. Asking a single address goes through ComRow or HidRow, which settle the
 * state, the problem text and the fix together. The two JSON forms differ: FoundJson and
 * FoundOfJson are a matched pair for passing rows between runs, while DescribeFoundReaders writes
 * the one shown to users, with state words and nulls.
 */
#include "tools/cli/ReaderList.h"

#include "platform/win32/device_map.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/text.h"
#include "protocol/RateList.h"
#include "tools/cli/StableNames.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/FleetRun.h"
#include "tools/cli/StopSignals.h"
#include "tools/probe/HidProbe.h"
#include "tools/probe/OutsideText.h"
#include "tools/probe/PortSafety.h"
#include "tools/probe/ProbeReport.h"
#include "tools/probe/SerialProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace {

// A COM port the probe asked, as a row; false for what could hold no reader (nothing there, a
// link to nothing, the console, a port the probe does not ask, a stale link of a virtual reader
// that is gone).
bool ComRow(const ComPortFinding& finding, FoundReader& found) {
    // The address and path are filled in before the state is looked at, so `found` is changed even
    // when the result is false; a caller must go by the result and not by the contents.
    found.Address.Kind = Serial;
    found.Address.Com = finding.Number;
    // The device a link leads to is preferred, since that is what gets opened and compared; a port
    // name that is no link has an empty target and stands for itself.
    found.Path = finding.Where.target.empty() ? finding.Where.path : finding.Where.target;
    switch (finding.State) {
    case PortState::Answers:
        found.Address.Baud = static_cast<int>(finding.BaudRate);
        // A reader that answers but refuses the request keeps the rate it answered at, yet counts
        // as failed, so Answers() is false and the listings show neither rate nor firmware for it.
        if (finding.Status != 0) {
            found.State = FoundState::Failed;
            found.Problem =
                "refused the firmware version request (" + StatusText(finding.Status) + ")";
            return true;
        }
        found.State = FoundState::Answers;
        found.Firmware = FirmwareText(finding.Firmware);
        return true;
    case PortState::Opens:
        found.State = FoundState::Silent;
        // The port opened but nothing came back. The rates tried are spelled out because a reader
        // set to another rate looks just the same as no reader.
        found.Problem = "no answer at any rate tried (" + RateListText(ProbeBaudRates()) + ")";
        return true;
    case PortState::InUse:
        found.State = FoundState::InUse;
        found.Problem = HoldersText(finding.Openers);
        found.Fix = "         fix: close that program; nothing was sent to the port\n";
        return true;
    case PortState::Permission:
        found.State = FoundState::NoPermission;
        found.Problem = "this user may not open " + found.Path;
        found.Fix = ComPermissionFix(finding);
        return true;
    case PortState::NotAPort:
        found.State = FoundState::Failed;
        found.Problem = found.Path + " is not a serial port";
        return true;
    case PortState::Failed:
        found.State = FoundState::Failed;
        // The system's errno is the more exact reason and wins when it was recorded; with an
        // OpenErrno of 0 the number shown is OpenError instead. An OpenErrno of 5 thus reads
        // "(error 5)" whatever OpenError holds.
        found.Problem =
            "cannot open " + found.Path + " (error " +
            std::to_string(finding.OpenErrno != 0 ? finding.OpenErrno
                                                  : static_cast<int>(finding.OpenError)) +
            ")";
        return true;
    // The states not named above are the ones that make no row, so a state newly added to
    // PortState stays out of the list until it gets a case here.
    default:
        return false;
    }
}

// Settles an interface in two stages: a sharing or access failure already seen while listing
// becomes a row without another open, and anything else is opened and asked for its firmware
// version. Other open errors from the listing are not trusted as final; the open below gets its
// own chance and supplies the text.
FoundReader HidRow(const HidInterfaceFinding& finding) {
    FoundReader found;
    found.Address.Kind = Hid;
    found.Address.DevicePath = finding.Path;
    found.Address.ProductId = finding.ProductID;
    found.Path = finding.Path;
    if (!finding.OpensReadWrite && finding.OpenError == ERROR_SHARING_VIOLATION) {
        found.State = FoundState::InUse;
        found.Problem = HoldersText(finding.Holders);
        found.Fix = "         fix: close that program; nothing was sent to the reader\n";
        return found;
    }
    if (!finding.OpensReadWrite && finding.OpenError == ERROR_ACCESS_DENIED) {
        found.State = FoundState::NoPermission;
        found.Problem = "this user may not open " + finding.Path;
        found.Fix = HidPermissionFix(finding);
        return found;
    }
    ReaderConnection connection;
    std::string error;
    if (!connection.Open(found.Address, error)) {
        // Another program may take the interface between the listing and this open, so the
        // connection is asked again whether the failure was a holder or something else.
        found.State = connection.HeldElsewhere() ? FoundState::InUse : FoundState::Failed;
        found.Problem = error;
        return found;
    }
    std::vector<BYTE> version;
    // A result of 0 means no usable version, and `version` is not looked at then. The interface
    // did open, which is why this is silent and not failed.
    if (connection.Link().GetFirmwareVersionBytes(Hid, version) == 0) {
        found.State = FoundState::Silent;
        found.Problem = "no good answer to the firmware version request";
        return found;
    }
    found.State = FoundState::Answers;
    found.Firmware = FirmwareText(std::string(version.begin(), version.end()));
    return found;
}

// A list member's row, said as soon as its run ends.
MemberOutcome ListedOutcome(const MemberRun& run) {
    // A run that left no report yields an empty object here, which FoundOfJson turns into a failed
    // row with no problem text, so the outcome still has a word to show.
    const FoundReader found = FoundOfJson(run.Report["found"].toObject());
    // Finding the prefix at position 0 means the problem already starts with the state's own
    // words; adding the state again would give "in use: in use by minicom (pid 42)".
    if (found.State == FoundState::InUse && found.Problem.rfind("in use", 0) == 0)
        return {found.Problem, ""};
    return {FoundStateWord(found.State), found.Answers() ? std::string() : found.Problem};
}

} // namespace

std::string FirmwareText(const std::string& bytes) {
    // The length is passed along with the bytes, so a 0 byte inside the answer does not cut off
    // what follows it. A byte above 0x7F takes two bytes in the result: 0xE9 becomes C3 A9.
    return win32::utf16_to_utf8(
        BytesAsText(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()))
            .str());
}

const char* FoundStateWord(FoundState state) {
    switch (state) {
    case FoundState::Answers:
        return "answers";
    case FoundState::InUse:
        return "in use";
    case FoundState::NoPermission:
        return "no permission";
    case FoundState::Silent:
        return "silent";
    case FoundState::Failed:
        // Failed leaves the switch and shares the last return with values outside the enumeration,
        // so the result is never null. Having no default lets a compiler that checks switches
        // point out a state without a word.
        break;
    }
    return "failed";
}

std::string FoundReason(const FoundReader& found) {
    // Only a holder's text that already begins with "in use" stands alone. An in-use row whose
    // problem is worded otherwise, as an error from opening a HID interface may be, still gets the
    // state in front.
    if (found.State == FoundState::InUse && found.Problem.rfind("in use", 0) == 0)
        return found.Problem;
    return std::string(FoundStateWord(found.State)) + ": " + found.Problem;
}

std::vector<FoundReader> CandidateReaders() {
    std::vector<FoundReader> candidates;
    for (unsigned number = PROBE_FIRST_COM; number <= PROBE_LAST_MAPPED_COM; ++number) {
        const win32::ComPortResolution where = win32::resolve_com_port(number);
        if (where.source == win32::ComPortSource::none)
            continue;
        // A name that leads nowhere holds no reader; anything else is asked (and tells why not).
        struct stat node {};
        // stat follows links, so a link to a vanished device fails with ENOENT and is dropped.
        // Other failures, such as EACCES, keep the candidate: the user should get a row telling
        // why the port cannot be used.
        if (stat(where.path.c_str(), &node) != 0 && (errno == ENOENT || errno == ENOTDIR))
            continue;
        FoundReader candidate;
        candidate.Address.Kind = Serial;
        candidate.Address.Com = number;
        candidate.Path = where.target.empty() ? where.path : where.target;
        candidates.push_back(candidate);
    }
    for (const HidInterfaceFinding& finding : ListHidInterfaces()) {
        if (!finding.IsReader())
            continue;
        FoundReader candidate;
        candidate.Address.Kind = Hid;
        candidate.Address.DevicePath = finding.Path;
        candidate.Address.ProductId = finding.ProductID;
        candidate.Path = finding.Path;
        candidates.push_back(candidate);
    }
    return candidates;
}

bool FindReader(const ReaderAddress& address, FoundReader& found) {
    if (address.Kind == Serial) {
        // The wait is asked for with `false` because nothing is known about the rate here, which
        // gives the probe's wait for an answer unless --timeout set another.
        if (!ComRow(ProbeComPort(address.Com, BuildVersionRequest(), ProbeScope{}, SystemConsoles(),
                                 ReaderConnection::RateSearchWait(false)),
                    found))
            return false;
        found.StableName = StableNameOf(found.Path);
        return true;
    }
    // The filter belongs to the HID layer and not to this call, so it is changed back straight
    // after the listing, before HidRow opens a connection of its own and before any return.
    win32::hid::set_interface_filter(address.DevicePath);
    const std::vector<HidInterfaceFinding> interfaces = ListHidInterfaces();
    win32::hid::set_interface_filter("");
    for (const HidInterfaceFinding& finding : interfaces)
        if (finding.IsReader()) {
            // HidRow's result replaces the whole row, so the stable name has to be set after it;
            // set earlier it would be lost.
            found = HidRow(finding);
            found.StableName = StableNameOf(finding.Path);
            return true;
        }
    return false;
}

// Sorts the runs into three ends: not started, which leaves no row; ended without a report, which
// becomes a failed row; and reported, where the run itself says whether there is a row.
std::vector<FoundReader> FindReaders(int jobs, unsigned timeoutMs) {
    std::vector<FoundReader> readers;
    const std::vector<FoundReader> candidates = CandidateReaders();
    const std::vector<MemberRun> runs =
        RunMembers(candidates, WithTimeout({"list"}, timeoutMs), jobs, ListedOutcome,
                   [](const MemberRun& run) { Beside(run.Err); });
    for (const MemberRun& run : runs) {
        if (!run.Started)
            continue; // a stop signal came first
        if (!run.Reported) {
            // With no report to go by, the row starts from the candidate, which keeps its address
            // and path so the user can still tell which port failed.
            FoundReader found = run.Candidate;
            found.State = FoundState::Failed;
            found.Problem = MemberEnd(run);
            readers.push_back(found);
        } else if (run.Report["row"].toBool()) {
            readers.push_back(FoundOfJson(run.Report["found"].toObject()));
        }
    }
    return readers;
}

// The state travels as its number, so the order of FoundState is part of this format. Of the
// address only kind, COM number, rate, device path and product ID are carried; the fields that
// steer a rate search come back at their defaults.
QJsonObject FoundJson(const FoundReader& found) {
    QJsonObject json;
    json["kind"] = found.Address.Kind == Hid ? "hid" : "com";
    json["com"] = static_cast<int>(found.Address.Com);
    json["baud"] = found.Address.Baud;
    json["device"] = QString::fromStdString(found.Address.DevicePath);
    json["product"] = found.Address.ProductId;
    json["path"] = QString::fromStdString(found.Path);
    json["state"] = static_cast<int>(found.State);
    json["firmware"] = QString::fromStdString(found.Firmware);
    json["problem"] = QString::fromStdString(found.Problem);
    json["fix"] = QString::fromStdString(found.Fix);
    json["stable_name"] = QString::fromStdString(found.StableName);
    return json;
}

FoundReader FoundOfJson(const QJsonObject& json) {
    FoundReader found;
    // Anything but "hid" is read as serial, a missing kind included.
    found.Address.Kind = json["kind"].toString() == "hid" ? Hid : Serial;
    found.Address.Com = static_cast<unsigned>(json["com"].toInt());
    found.Address.Baud = json["baud"].toInt();
    found.Address.DevicePath = json["device"].toString().toStdString();
    found.Address.ProductId = json["product"].toInt();
    found.Path = json["path"].toString().toStdString();
    const int state = json["state"].toInt(static_cast<int>(FoundState::Failed));
    // The range check relies on Failed being the last enumerator: 0 to 4 are taken as they are,
    // while 7 or -1 becomes Failed. A state added after Failed would be read back as Failed.
    found.State = state >= 0 && state <= static_cast<int>(FoundState::Failed)
                      ? static_cast<FoundState>(state)
                      : FoundState::Failed;
    found.Firmware = json["firmware"].toString().toStdString();
    found.Problem = json["problem"].toString().toStdString();
    found.Fix = json["fix"].toString().toStdString();
    found.StableName = json["stable_name"].toString().toStdString();
    return found;
}

std::string FoundName(const FoundReader& found) {
    return found.Address.Kind == Hid ? "HID " + found.Path : found.Address.Name();
}

std::size_t AnsweringCount(const std::vector<FoundReader>& readers) {
    std::size_t n = 0;
    for (const FoundReader& r : readers)
        n += r.Answers() ? 1 : 0;
    return n;
}

std::string DescribeFoundReaders(const std::vector<FoundReader>& readers, bool json) {
    if (json) {
        QJsonArray list;
        for (const FoundReader& r : readers) {
            // Every key in every entry, null where it does not apply.
            QJsonObject entry;
            const bool serial = r.Address.Kind == Serial;
            entry["kind"] = serial ? "com" : "hid";
            entry["port"] = serial ? QJsonValue(QString::fromStdString(r.Address.Name()))
                                   : QJsonValue(QJsonValue::Null);
            // The rate is shown only for a reader that answers; in other rows it is 0 or, after a
            // refusal, the rate of a reader that gave no version.
            entry["baud_rate"] =
                serial && r.Answers() ? QJsonValue(r.Address.Baud) : QJsonValue(QJsonValue::Null);
            entry["product_id"] =
                serial ? QJsonValue(QJsonValue::Null)
                       : QJsonValue(QString::fromStdString(UsbIdText(r.Address.ProductId)));
            entry["path"] = QString::fromStdString(r.Path);
            entry["stable_name"] = r.StableName.empty()
                                       ? QJsonValue(QJsonValue::Null)
                                       : QJsonValue(QString::fromStdString(r.StableName));
            // Scripts get a single word: "in use" becomes "in_use" and "no permission" becomes
            // "no_permission". Rewording FoundStateWord therefore changes this output too.
            entry["state"] = QString(FoundStateWord(r.State)).replace(' ', '_');
            entry["answers"] = r.Answers();
            entry["firmware"] = r.Answers() ? QJsonValue(QString::fromStdString(r.Firmware))
                                            : QJsonValue(QJsonValue::Null);
            entry["problem"] = r.Problem.empty() ? QJsonValue(QJsonValue::Null)
                                                 : QJsonValue(QString::fromStdString(r.Problem));
            list.append(entry);
        }
        QJsonObject root;
        root["readers"] = list;
        return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
    }
    std::string text;
    for (const FoundReader& r : readers) {
        // Paths, names and the firmware text come from outside: each made safe to show.
        const std::string nodePath = OutsideText(r.Path);
        const std::string stable = OutsideText(r.StableName);
        const std::string firmware = OutsideText(r.Firmware);
        const std::string reason = OutsideText(FoundReason(r), OUTSIDE_LINE_LIMIT);
        const std::string path = stable.empty() ? nodePath : nodePath + ", " + stable;
        if (r.Address.Kind == Serial) {
            if (r.Answers())
                text += r.Address.Name() + "  " + std::to_string(r.Address.Baud) + " bit/s  " +
                        firmware + "  (" + path + ")\n";
            else
                text += r.Address.Name() + "  " + reason + "  (" + path + ")\n";
        } else {
            text += "HID   " + nodePath + "  product " + UsbIdText(r.Address.ProductId) + "  " +
                    (r.Answers() ? firmware : reason) +
                    (stable.empty() ? "" : "  (" + stable + ")") + "\n";
        }
        // The fix brings its own indentation and line end, so it is added as it is; an empty one
        // adds no blank line.
        text += r.Fix;
    }
    return text;
}
