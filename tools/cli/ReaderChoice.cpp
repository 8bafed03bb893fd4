#include "tools/cli/ReaderChoice.h"

#include "protocol/ReaderFacts.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/StableNames.h"

std::optional<ReaderAddress> NamedReader(const CliOptions& options) {
    ReaderAddress address;
    if (options.Hid) {
        address.Kind = Hid;
        return address;
    }
    if (options.Device.empty() && options.Port == 0)
        return std::nullopt;

    // A stable name (/dev/serial/by-id/..., hid-serial:..., hid-phys:...) stands for the node it
    // leads to now; one that leads nowhere fails the open with the reason.
    std::string device = options.Device;
    if (!device.empty() && !ResolveStableName(options.Device, device, address.NameError)) {
        address.Kind = options.Device.rfind("/dev/serial/", 0) == 0 ? Serial : Hid;
        address.DevicePath = options.Device;
        return address;
    }

    int productId = 0;
    if (!device.empty() && IsHidInterfacePath(device, productId)) {
        address.Kind = Hid;
        address.DevicePath = device;
        address.ProductId = productId;
        return address;
    }
    address.Kind = Serial;
    address.Com = options.Port;
    address.DevicePath = device;
    // Without --baud the rate is found: the dialog's first, then the others.
    address.Baud = options.AutoBaud ? 0 : options.Baud;
    address.LikelyAtDefault = !options.AutoBaud && options.Baud == 0;
    return address;
}

bool Connect(ReaderConnection& connection, const ReaderAddress& address, std::string& error) {
    if (address.Kind == Serial && address.Baud == 0 && !address.LikelyAtDefault)
        Progress("finding the rate of " + address.Name() + "...");
    else
        Progress("connecting to " + address.Name() + "...");
    if (!connection.Open(address, error))
        return false;
    // A reader away from the dialog's rate cost a search; say where it was, and how to skip it.
    if (connection.RateFound())
        Err(connection.Describe() + ": the reader answers at this rate; --baud " +
            std::to_string(connection.Baud()) + " opens it there without the search");
    return true;
}
