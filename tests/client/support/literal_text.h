// The display text of a result value by the client's formatting rules done
// literally with printf, one rule per type, kept apart from the client's
// own code so that its faster writers can be compared with the rules.
#pragma once

#include <string>

namespace tarvel_test {

// FLOAT: printed with 14 decimals below 1, one fewer per power of ten up to
// 1 from 1e12 on, then trailing zeros and a final decimal point removed.
std::string LiteralFloatText(double v);
// The text of a cell's bytes as a result holds them, by its type code:
// CHARACTER the text itself, BINARY printable bytes as they are ('$'
// doubled), a lone other byte as '$' and two hex digits, a run of them as hex
// digits between two 0xA7 bytes; the other types by their printf format.
std::string LiteralValueText(char type, const void* cell);

}  // namespace tarvel_test
