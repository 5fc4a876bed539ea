// The client's test switches: state that only tests set, to compare the
// fast paths with the literal ones. Production code reads them and never
// sets them. Not installed.
#pragma once

// ---- value texts (client/valuetext.cpp) ----

// 1 makes every value text go through printf as the rules of
// client/valuetext.h are written, so that the texts can be compared with
// the fast ones.
extern int DBTEXT_Literal;
