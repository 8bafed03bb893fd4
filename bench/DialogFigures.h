// Figures of the real main dialog in this process, on Qt's offscreen platform.
#pragma once

#include "bench/Table.h"

#include <vector>

namespace actions_test {
class DialogRig;
}

namespace bench {

// A card swiped at the virtual reader, paced at the line's rate, until its text is in the
// dialog's status box, in auto read mode over COM.
std::vector<Row> swipe_rows(actions_test::DialogRig& rig, int runs);

} // namespace bench
