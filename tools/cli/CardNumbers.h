// Card numbers in the text watch prints: shown masked unless asked for whole.
#pragma once

#include <string>

// `text` with every card number in it masked: a run of 13 to 19 digits that passes the Luhn
// check keeps its first six and last four digits, the others become '*'. Shorter or longer runs,
// runs that fail the check, and everything around them are left as they came.
std::string MaskCardNumbers(const std::string& text);
