// Cursors: DECLARE ('N') runs a select at once into the result table of one
// of the connection's cursor slots, FETCH ('O') sends its next row or all
// remaining rows, CLOSE ('P') gives the slot back. Cursors exist only inside
// the connection's open transaction; END and ABORT close them all.
//
// The handlers themselves (Exec_Declare, Exec_Fetch, Exec_Close) are declared
// in engine/entry/dispatch.h and registered in its command table.
#pragma once

#include <cstdint>

#include "engine/catalog/catalog.h"

// Slot of the connection's cursor with exactly that name among the slots
// 0 .. cursor_count-1, -1 when none (an empty name finds nothing).
int CURSOR_Find(const CONNECTION* c, const char* name);
