// What the connection functions (client/conn.cpp) and the result functions
// (client/result.cpp) share beyond the client's interface. Not installed.
#pragma once

#include "client/result.h"

// Size of the buffer into which the connection functions receive a reply;
// a longer reply goes into a buffer that DBrecv makes.
inline constexpr int DB_RECVSIZE = 10000;

// A new result: status DB_COMMAND_OK, no message, rows without columns or
// rows (a result given back to DBresfree may serve again).
DBRESULT* DBres_New();
// Decodes the reply the engine left in its reply buffer (DB_ResultBuffer,
// which must not be empty) into the result, as DBres_Decode from offset 1.
// A large table reply's buffer is handed over to the result instead of
// copied, leaving the engine's reply buffer empty and unallocated until the
// next reply.
int DBres_DecodeEngineReply(DBRESULT* res);
// Copies text into a handle's message (DB_MSGSIZE bytes), cut and marked
// with "[...]" when too long, so that a final newline always fits.
void DB_SetMessage(char* message, const char* text);
// Adds the final newline once (DBreserror, DBconnerror) and gives the message.
char* DB_MessageWithNewline(char* message);
