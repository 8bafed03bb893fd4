// The serial rate a reader was last found at, per device, kept in the user's runtime folder so
// that the next run asks there first. Only ever a first guess: the rate search still checks it
// with the reader's answer, and a rate that goes unanswered costs one short wait.
#pragma once

#include <string>

// The rate remembered for the device node (its resolved path, as DeviceNode holds it), 0 when
// none (or none that is one of the reader's rates, or no runtime folder).
int RememberedRate(const std::string& node);
// Remembers `rate` for the node; nothing when there is no runtime folder or it cannot be written.
void RememberRate(const std::string& node, int rate);
