// Text that comes from outside the program (process names, a reader's firmware text, HID strings,
// device names and paths, what a file holds), made safe to show on a terminal: the one function
// every text output and message of the tools passes such text through.
#pragma once

#include <cstddef>
#include <string>

// Long enough for any real name or path a message shows whole; longer text is cut.
inline constexpr std::size_t OUTSIDE_TEXT_LIMIT = 200;
// A whole message or line that carries such text among its own words.
inline constexpr std::size_t OUTSIDE_LINE_LIMIT = 1000;

// `text` on one line with nothing a terminal acts on: control characters written as escapes
// ("\e", "\n", "\r", "\t", other C0 and DEL as "\x07"), C1 controls and the characters that
// reorder text shown as "\u{202E}", bytes that are not UTF-8 as "\xFF"; printable UTF-8 kept.
// Cut after `limit` bytes of the result (never inside an escape or a character), "..." marking
// the cut. JSON output carries the whole value instead, escaped as JSON.
std::string OutsideText(const std::string& text, std::size_t limit = OUTSIDE_TEXT_LIMIT);
