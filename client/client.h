// The SQL client's public interface, and the one header a program includes:
// it declares or brings every call the program needs. In the order a
// program uses them:
//
//   start    Tarvel1_Init(sysname, "")     once, before any other call: loads the data
//                                          root <root>/<sysname>.dat; 1 when ready
//   connect  DBconnectdb(0, 0, 0, name)    a handle on an existing database, DBcreatedb
//            DBcreatedb(0, 0, 0, name)     on a new one; DBCONN_OK = DBconnstatus(h)
//   execute  DBexec(h, "SQL")              runs one statement: a new result, never null
//   read     DBresstatus(r)                DB_TUPLES_OK a table, DB_COMMAND_OK done
//            DBrescount, DBrescolumns      its rows (or rows changed) and columns
//            DBrescolname(r, col)          a column's name
//            DBresvalue(r, row, col)       a cell as text, valid until DBresfree
//   errors   DBreserror(r)                 why a result is DB_BAD_RESPONSE (the engine
//                                          refused) or DB_NONFATAL_ERROR (not compiled)
//            DBconnerror(h)                why a handle is DBCONN_FAILED
//            DBresfree(r)                  gives each result back, whatever its status
//   end      exit or return from main      saves every STATIC and SECURE table; the
//                                          status becomes 1 when that save fails
//
// Besides: DBfillbinary and DBresrawvalue copy cells in their binary form;
// DBdisconnect, DBdropdb and DBreset (client/conn.h); and for generated
// table-access code, requests built token by token with the DBquery_ writers
// (engine/codec.h) and run with DBbinexec.
#pragma once

#include "client/conn.h"
#include "client/result.h"
#include "engine/api.h"
#include "engine/codec.h"

// Appends a WHERE condition given as SQL text ("WHERE ...") to the request
// under construction in the query buffer, for generated table-access code:
// no reset, no command byte. Upper-cases the words of sql in place. errtext:
// a buffer of DB_MSGSIZE bytes for the message, or null. Only blanks may
// follow the condition. 1, or 0 when the text does not compile (the request
// must not be sent then).
int DBquery_addwhere(char* sql, char* errtext);
