// Every one-byte code of the request and reply formats: token codes (shared by
// the SQL lexer and compiler, the engine's readers and generated table-access
// code), the command codes that open a request, and the status bytes that
// open a reply. One header so that no literal code character is scattered
// through the code. Codes are `char` because streams are read byte-wise as
// `char`; codes of 0x80 and above are therefore negative when compared.
#pragma once

// ---- token codes that carry a payload ----------------------------------
inline constexpr char DBTK_Name = 'a';         // text payload: identifier
inline constexpr char DBTK_ErrorMsg = 'b';     // text payload: message of an error reply
inline constexpr char DBTK_ShortValue = 'c';   // int16
inline constexpr char DBTK_IntValue = 'd';     // int32
inline constexpr char DBTK_FloatValue = 'e';   // 8-byte double
inline constexpr char DBTK_StringValue = 'f';  // text payload: literal or table identifier

// ---- data-type codes (a data payload follows inside STD requests) ------
inline constexpr char DBTK_CHARACTER = '0';
inline constexpr char DBTK_SMALLINT = '1';
inline constexpr char DBTK_INTEGER = '2';
inline constexpr char DBTK_FLOAT = '3';
inline constexpr char DBTK_DATE = '4';
inline constexpr char DBTK_TIME = '5';
inline constexpr char DBTK_TIMESTAMP = '6';
inline constexpr char DBTK_BINARY = static_cast<char>(0xA6);

// ---- bare token codes ---------------------------------------------------
inline constexpr char DBTK_FOR = '!';
inline constexpr char DBTK_UpperAttrib = '#';  // expression item: attribute of an enclosing select
inline constexpr char DBTK_DECLARE = '$';
inline constexpr char DBTK_ALL = '%';
inline constexpr char DBTK_CLOSE = '&';
inline constexpr char DBTK_ABORT = '(';
inline constexpr char DBTK_BEGIN = ')';
inline constexpr char DBTK_Unknown = '-';  // lexer: no token starts here
inline constexpr char DBTK_COMMIT = '/';
inline constexpr char DBTK_DISTINCT = '7';
inline constexpr char DBTK_SHOW = '8';
inline constexpr char DBTK_INDEX = '9';
inline constexpr char DBTK_SelectExists = '=';  // opens the select body of EXISTS
inline constexpr char DBTK_TABLE = '?';
inline constexpr char DBTK_LParen = 'A';
inline constexpr char DBTK_RParen = 'B';
inline constexpr char DBTK_COUNT = 'C';
inline constexpr char DBTK_Dot = 'D';  // qualified attribute t.x
inline constexpr char DBTK_Comma = 'E';
inline constexpr char DBTK_NULL = 'F';     // also NOT NULL in CREATE TABLE, and MAX's "show"
inline constexpr char DBTK_OrderBy = 'H';  // brackets an ORDER BY list
inline constexpr char DBTK_MIN = 'I';
inline constexpr char DBTK_MAX = 'J';
inline constexpr char DBTK_EXISTS = 'L';
inline constexpr char DBTK_IN = 'M';
inline constexpr char DBTK_LT = 'N';
inline constexpr char DBTK_GT = 'O';
inline constexpr char DBTK_LE = 'P';
inline constexpr char DBTK_GE = 'Q';
inline constexpr char DBTK_EQ = 'R';
inline constexpr char DBTK_NE = 'S';
inline constexpr char DBTK_NOT = 'T';
inline constexpr char DBTK_SET = 'U';
inline constexpr char DBTK_LIKE = 'V';
inline constexpr char DBTK_Star = 'W';
inline constexpr char DBTK_VALUES = 'X';
inline constexpr char DBTK_BETWEEN = 'Y';
inline constexpr char DBTK_CURSOR = 'Z';
inline constexpr char DBTK_ASC = '[';
inline constexpr char DBTK_DESC = ']';
inline constexpr char DBTK_ResultValue = 'h';  // expression item / evaluation value kind
inline constexpr char DBTK_BoolValue = 'i';    // evaluation value kind
inline constexpr char DBTK_ON = 'j';           // lexer only
inline constexpr char DBTK_CreateDatabase = 'k';
inline constexpr char DBTK_CreateTable = 'l';
inline constexpr char DBTK_CreateIndex = 'm';
inline constexpr char DBTK_CreateUniqueIndex = 'n';
inline constexpr char DBTK_DropDatabase = 'o';
inline constexpr char DBTK_DropTable = 'p';
inline constexpr char DBTK_DropIndex = 'q';
inline constexpr char DBTK_InsertInto = 'r';
inline constexpr char DBTK_Update = 's';
inline constexpr char DBTK_DeleteFrom = 't';
inline constexpr char DBTK_Select = 'u';  // also opens a subselect in a WHERE list
inline constexpr char DBTK_From = 'v';
inline constexpr char DBTK_Where = 'w';  // brackets a WHERE list
inline constexpr char DBTK_End = 'x';    // ends a statement body
inline constexpr char DBTK_AND = 'y';
inline constexpr char DBTK_OR = 'z';
inline constexpr char DBTK_SAVE = '{';
inline constexpr char DBTK_DATABASE = '}';
inline constexpr char DBTK_FETCH = static_cast<char>(0xA7);  // also the BINARY evaluation value kind
inline constexpr char DBTK_BinaryValue = static_cast<char>(0xA7);
inline constexpr char DBTK_SECURE = static_cast<char>(0xC4);
inline constexpr char DBTK_STOP = static_cast<char>(0xD6);  // lexer only
inline constexpr char DBTK_STATIC = static_cast<char>(0xDF);
inline constexpr char DBTK_INDICES = static_cast<char>(0xE4);
inline constexpr char DBTK_DATABASES = static_cast<char>(0xF6);
inline constexpr char DBTK_TABLES = static_cast<char>(0xFC);

// ---- command codes: byte 0 of a request ---------------------------------
inline constexpr char DBCMD_None = '0';  // "no SQL string": refused by process_sql
inline constexpr char DBCMD_Connect = '1';
inline constexpr char DBCMD_Disconnect = '2';
inline constexpr char DBCMD_CreateDatabase = '3';
inline constexpr char DBCMD_DropDatabase = '4';
inline constexpr char DBCMD_CreateTable = '5';
inline constexpr char DBCMD_DropTable = '6';
inline constexpr char DBCMD_CreateIndex = '7';
inline constexpr char DBCMD_CreateUniqueIndex = '8';
inline constexpr char DBCMD_DropIndex = '9';
inline constexpr char DBCMD_Select = 'C';
inline constexpr char DBCMD_StdInsert = 'D';
inline constexpr char DBCMD_Insert = 'E';
inline constexpr char DBCMD_StdDelete = 'F';
inline constexpr char DBCMD_Delete = 'G';
inline constexpr char DBCMD_StdUpdate = 'H';
inline constexpr char DBCMD_Update = 'I';
inline constexpr char DBCMD_Begin = 'J';
inline constexpr char DBCMD_End = 'K';  // END and COMMIT
inline constexpr char DBCMD_InsertLoad = 'L';
inline constexpr char DBCMD_Abort = 'M';
inline constexpr char DBCMD_Declare = 'N';
inline constexpr char DBCMD_Fetch = 'O';
inline constexpr char DBCMD_Close = 'P';
inline constexpr char DBCMD_SetTable = 'Q';
inline constexpr char DBCMD_SaveDatabase = 'R';
inline constexpr char DBCMD_Show = 'S';
inline constexpr char DBCMD_Max = 'T';
inline constexpr char DBCMD_SetTableSecure = 'U';
inline constexpr char DBCMD_StopDatabase = 'V';
inline constexpr char DBCMD_SetDatabase = 'X';
// The dispatch range; codes inside it without a handler are unknown commands.
inline constexpr char DBCMD_First = DBCMD_Connect;
inline constexpr char DBCMD_Last = DBCMD_SetDatabase;

// ---- reply status bytes: byte 0 of a reply ------------------------------
inline constexpr char DBRS_Error = '0';  // then a DBTK_ErrorMsg token
inline constexpr char DBRS_Ok = '1';
inline constexpr char DBRS_Rows = '2';         // complete result table
inline constexpr char DBRS_Count = '3';        // int32 count
inline constexpr char DBRS_RowsPartial = '4';  // result table cut short
inline constexpr char DBRS_Wait = '-';         // BEGIN must wait
inline constexpr char DBRS_Disconnected = '\\';
