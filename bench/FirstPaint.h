// What the child programs of the bench share: the moment the first window has been painted.
#pragma once

#include <functional>

namespace bench {

// Runs `then` once, from the event loop, after the first paint event of a top-level window
// has been handled (the whole window is painted in that one pass). Needs the QApplication.
void after_first_paint(std::function<void()> then);

// Prints one line on standard output at once: the parent times its arrival.
void say(const char* line);

} // namespace bench
