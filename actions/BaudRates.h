// The rates that both baud-rate lists offer, by item index.
#pragma once

// 9600 ... 115200 for items 0 to 5; 0 for no selection or any other index.
inline int BaudRateOfItem(int index) {
    static const int kRates[] = {9600, 19200, 28800, 38400, 57600, 115200};
    if (index < 0 || index >= static_cast<int>(sizeof(kRates) / sizeof(kRates[0])))
        return 0;
    return kRates[index];
}
