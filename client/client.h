// The SQL client's public interface: connection handles, execution of SQL
// text and of requests built token by token (the DBquery_ writers of
// engine/codec.h, which also brings engine/api.h), and result handles and
// their values.
#pragma once

#include "client/conn.h"
#include "client/result.h"
#include "engine/codec.h"

// Appends a WHERE condition given as SQL text ("WHERE ...") to the request
// under construction in the query buffer, for generated table-access code:
// no reset, no command byte. Upper-cases the words of sql in place. errtext:
// a buffer of DB_MSGSIZE bytes for the message, or null. Only blanks may
// follow the condition. 1, or 0 when the text does not compile (the request
// must not be sent then).
int DBquery_addwhere(char* sql, char* errtext);
