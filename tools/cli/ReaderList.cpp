#include "tools/cli/ReaderList.h"

#include "platform/win32/text.h"
#include "tools/cli/StopSignals.h"
#include "tools/probe/HidProbe.h"
#include "tools/probe/SerialProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

std::vector<FoundReader> FindReaders() {
    std::vector<FoundReader> readers;
    const std::vector<BYTE> request = BuildVersionRequest();
    const std::vector<ConsoleDevice> consoles = SystemConsoles();
    for (unsigned number = PROBE_FIRST_COM; number <= PROBE_LAST_COM; ++number) {
        if (StopSignalCaught() != 0)
            return readers;
        const ComPortFinding finding = ProbeComPort(number, request, ProbeScope{}, consoles);
        if (finding.State != PortState::Answers || finding.Status != 0)
            continue;
        FoundReader found;
        found.Address.Kind = Serial;
        found.Address.Com = number;
        found.Address.Baud = static_cast<int>(finding.BaudRate);
        found.Path = finding.Where.target.empty() ? finding.Where.path : finding.Where.target;
        found.Answers = true;
        found.Firmware = finding.Firmware;
        readers.push_back(found);
    }
    for (const HidInterfaceFinding& finding : ListHidInterfaces()) {
        if (StopSignalCaught() != 0)
            return readers;
        if (!finding.IsReader())
            continue;
        FoundReader found;
        found.Address.Kind = Hid;
        found.Address.DevicePath = finding.Path;
        found.Address.ProductId = finding.ProductID;
        found.Path = finding.Path;
        ReaderConnection connection;
        std::string error;
        if (!connection.Open(found.Address, error)) {
            found.Problem = error;
        } else {
            CString version;
            found.Answers = connection.Link().GetFirmwareVersion(Hid, version) != 0;
            found.Firmware = win32::utf16_to_utf8(version.str());
            if (!found.Answers)
                found.Problem = "does not answer the firmware version request";
        }
        readers.push_back(found);
    }
    return readers;
}

std::string DescribeFoundReaders(const std::vector<FoundReader>& readers, bool json) {
    if (json) {
        QJsonArray list;
        for (const FoundReader& r : readers) {
            QJsonObject entry;
            if (r.Address.Kind == Serial) {
                entry["kind"] = "com";
                entry["port"] = QString::fromStdString(r.Address.Name());
                entry["baud_rate"] = r.Address.Baud;
            } else {
                entry["kind"] = "hid";
                entry["product_id"] = QString::fromStdString(UsbIdText(r.Address.ProductId));
            }
            entry["path"] = QString::fromStdString(r.Path);
            entry["answers"] = r.Answers;
            entry["firmware"] = r.Answers ? QJsonValue(QString::fromStdString(r.Firmware))
                                          : QJsonValue(QJsonValue::Null);
            if (!r.Problem.empty())
                entry["problem"] = QString::fromStdString(r.Problem);
            list.append(entry);
        }
        QJsonObject root;
        root["readers"] = list;
        return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
    }
    std::string text;
    for (const FoundReader& r : readers) {
        if (r.Address.Kind == Serial)
            text += r.Address.Name() + "  " + std::to_string(r.Address.Baud) + " bit/s  " +
                    r.Firmware + "  (" + r.Path + ")\n";
        else
            text += "HID   " + r.Path + "  product " + UsbIdText(r.Address.ProductId) + "  " +
                    (r.Answers ? r.Firmware : r.Problem) + "\n";
    }
    return text;
}
