// Card numbers in the text watch prints: shown masked unless asked for whole.
#pragma once

#include <string>

// `text` with every card number in it masked, keeping its first six and last four digits and
// turning the others into '*':
// - the account number of a track, found by the track's layout whatever its length or check digit:
//   the digits of a track's first field, right before its '^' (track 1, after the format code) or
//   '=' (tracks 2 and 3; on track 3 after its two-digit format code);
// - anywhere else, 13 to 19 digits that pass the Luhn check, in one run or in groups with a single
//   space or dash between them ("4111 1111 1111 1111", "4111-1111-1111-1111").
// Everything else is left as it came: longer unbroken runs, runs that fail the check.
std::string MaskCardNumbers(const std::string& text);
