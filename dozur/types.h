// The DOZUR type catalogue (type ids, names, sizes, SQL types, null values,
// type classes) and the generators of C text fragments from which
// table-access modules are written.
#pragma once

#include <cstdint>

inline constexpr int TYPEID_LOGICAL = 1;
inline constexpr int TYPEID_SHORT = 2;
inline constexpr int TYPEID_INT = 3;
inline constexpr int TYPEID_LONG = 4;
inline constexpr int TYPEID_USHORT = 5;
inline constexpr int TYPEID_UINT = 6;
inline constexpr int TYPEID_ULONG = 7;
inline constexpr int TYPEID_FLOAT = 8;
inline constexpr int TYPEID_DOUBLE = 9;
inline constexpr int TYPEID_CHAR = 10;
inline constexpr int TYPEID_STRING = 11;
inline constexpr int TYPEID_DATE = 12;
inline constexpr int TYPEID_TIME = 13;
inline constexpr int TYPEID_DATI = 14;
inline constexpr int TYPEID_BINARY = 18;

// Null values of record fields (a field holding one shows as empty text).
inline constexpr int16_t NULL_SHORT = -32768;
inline constexpr int32_t NULL_LONG = -2147483647;
inline constexpr double NULL_DOUBLE = -1e20;
inline constexpr float NULL_FLOAT = static_cast<float>(-1e20);
// The null DATE is 1800-01-01, the null TIME 00:00:01 (00:00:00 is an
// ordinary time), the null DATI 1800-01-01 00:00:00 with 0 microseconds.
// 1 when v is the double null (within 1e-12).
int DOUBLE_IsNull(double v);

// Generated texts are formatted in a buffer of this size.
inline constexpr int GEN_TEXTSIZE = 10000;

int _IsString(int typeId);
int _IsBinary(int typeId);
int _IsTime(int typeId);
int _IsDate(int typeId);
int _IsDati(int typeId);
int _IsLogical(int typeId);
int _IsChar(int typeId);
int _IsShort(int typeId);
int _IsInteger(int typeId);
int _IsFloat(int typeId);

// Catalogue look-ups; an unknown type name or id ends the program.
int _GetTypeId(const char* typeName);
int _GetTypeSize(int typeId);
const char* _GenDBType(int typeId);
const char* _GenVarPref(int typeId, const char* attribName);
const char* _GenWhereStr(int typeId);
const char* _GenAttribStr(const char* attribName, int typeId);
const char* _GenHTMLAttribStr(const char* attribName, int typeId);

// New texts (free with myfree): C expressions for a variable expression.
char* _GenDbValueStr(int typeId, const char* varExpr, int size);
char* _GenDBqueryStr(int typeId, const char* varExpr);
char* _GenValueStr(const char* attribName, int typeId, const char* varExpr, int size);
char* _GenMakeValueStr(const char* attribName, int typeId, const char* varExpr, int size);
char* _GenHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size);
char* _GenMakeHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size);

int _StrContains(const char* text, const char* part);
int _IsVarExpr(const char* text);
int _ValStrCheckType(const char* text, int maxLen, const char* typeName, int* isLiteral, int* tooLong);
