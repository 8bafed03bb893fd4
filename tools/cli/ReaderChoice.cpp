#include "tools/cli/ReaderChoice.h"

#include "protocol/ReaderFacts.h"
#include "tools/cli/CliOutput.h"

std::optional<ReaderAddress> NamedReader(const CliOptions& options) {
    ReaderAddress address;
    if (options.Hid) {
        address.Kind = Hid;
        return address;
    }
    if (options.Device.empty() && options.Port == 0)
        return std::nullopt;
    int productId = 0;
    if (!options.Device.empty() && IsHidInterfacePath(options.Device, productId)) {
        address.Kind = Hid;
        address.DevicePath = options.Device;
        address.ProductId = productId;
        return address;
    }
    address.Kind = Serial;
    address.Com = options.Port;
    address.DevicePath = options.Device;
    address.Baud = options.AutoBaud    ? 0
                   : options.Baud != 0 ? options.Baud
                                       : BaudRateOfItem(READER_DEFAULT_BAUD_ITEM);
    return address;
}

bool Connect(ReaderConnection& connection, const ReaderAddress& address, std::string& error) {
    if (address.Kind == Serial && address.Baud == 0)
        Progress("finding the rate of " + address.Name() + "...");
    else
        Progress("connecting to " + address.Name() + "...");
    return connection.Open(address, error);
}
