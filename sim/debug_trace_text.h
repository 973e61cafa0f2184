// A scripted run of the simulated target written as text, for tyxsim's --trace option:
//
//   "0 1 2 print:h print:i push:0x12 ram:0x7f=0x42 3 pop input:0x21 4 5"
//
// Tokens, separated by blanks or commas: a number is a program counter the target reaches;
// print:C prints a character (a single character, or a number); input[:ADDR] asks for an input byte
// (stored at RAM ADDR); push:V and pop track the call stack; ram:ADDR=V writes RAM.
#pragma once

#include <string>

#include "sim/debugmodel.h"

namespace qelsim {

// False with the offending token in error when the text holds one that is none of the above.
bool ParseTraceText(const std::string& text, Trace& trace, std::string& error);

} // namespace qelsim
