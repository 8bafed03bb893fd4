// The link's own figures, without the dialog: command exchanges over COM and over USB HID.
#pragma once

#include "bench/Table.h"

#include <vector>

namespace actions_test {
class DialogRig;
}

namespace bench {

// Get Firmware Version over COM, back to back and after a pause like a person's.
std::vector<Row> serial_exchange_rows(actions_test::DialogRig& rig, int runs);
// Get Firmware Version over HID, against the same frame written and answered on a bare socket.
std::vector<Row> hid_exchange_rows(actions_test::DialogRig& rig, int runs);

} // namespace bench
