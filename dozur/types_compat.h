// The type catalogue and code-text generators under the names they had
// before they took the module prefix TYPE_ (`_IsFloat`, `_GetTypeId`,
// `_GenAttribStr`, ...), for programs written against those names. Names
// that begin with an underscore and a capital letter are reserved to the
// C++ implementation, so dozur.h does not bring these: a program that still
// uses them includes this header itself, and can move to the TYPE_ names at
// its own pace. Each forwards to its new name and does exactly what it did;
// the messages still begin with the old names.
#pragma once

#include "dozur/types.h"

// TYPE_IsString.
inline int _IsString(int typeId) { return TYPE_IsString(typeId); }
// TYPE_IsBinary.
inline int _IsBinary(int typeId) { return TYPE_IsBinary(typeId); }
// TYPE_IsTime.
inline int _IsTime(int typeId) { return TYPE_IsTime(typeId); }
// TYPE_IsDate.
inline int _IsDate(int typeId) { return TYPE_IsDate(typeId); }
// TYPE_IsDati.
inline int _IsDati(int typeId) { return TYPE_IsDati(typeId); }
// TYPE_IsLogical.
inline int _IsLogical(int typeId) { return TYPE_IsLogical(typeId); }
// TYPE_IsChar.
inline int _IsChar(int typeId) { return TYPE_IsChar(typeId); }
// TYPE_IsShort.
inline int _IsShort(int typeId) { return TYPE_IsShort(typeId); }
// TYPE_IsInteger.
inline int _IsInteger(int typeId) { return TYPE_IsInteger(typeId); }
// TYPE_IsFloat.
inline int _IsFloat(int typeId) { return TYPE_IsFloat(typeId); }

// TYPE_GetId.
inline int _GetTypeId(const char* typeName) { return TYPE_GetId(typeName); }
// TYPE_GetSize.
inline int _GetTypeSize(int typeId) { return TYPE_GetSize(typeId); }
// TYPE_GenDBType.
inline const char* _GenDBType(int typeId) { return TYPE_GenDBType(typeId); }
// TYPE_GenVarPref.
inline const char* _GenVarPref(int typeId, const char* attribName) {
    return TYPE_GenVarPref(typeId, attribName);
}
// TYPE_GenWhereStr.
inline const char* _GenWhereStr(int typeId) { return TYPE_GenWhereStr(typeId); }
// TYPE_GenAttribStr.
inline const char* _GenAttribStr(const char* attribName, int typeId) {
    return TYPE_GenAttribStr(attribName, typeId);
}
// TYPE_GenHTMLAttribStr.
inline const char* _GenHTMLAttribStr(const char* attribName, int typeId) {
    return TYPE_GenHTMLAttribStr(attribName, typeId);
}

// TYPE_GenDbValueStr.
inline char* _GenDbValueStr(int typeId, const char* varExpr, int size) {
    return TYPE_GenDbValueStr(typeId, varExpr, size);
}
// TYPE_GenDBqueryStr.
inline char* _GenDBqueryStr(int typeId, const char* varExpr) { return TYPE_GenDBqueryStr(typeId, varExpr); }
// TYPE_GenValueStr.
inline char* _GenValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return TYPE_GenValueStr(attribName, typeId, varExpr, size);
}
// TYPE_GenMakeValueStr.
inline char* _GenMakeValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return TYPE_GenMakeValueStr(attribName, typeId, varExpr, size);
}
// TYPE_GenHTMLValueStr.
inline char* _GenHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return TYPE_GenHTMLValueStr(attribName, typeId, varExpr, size);
}
// TYPE_GenMakeHTMLValueStr.
inline char* _GenMakeHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return TYPE_GenMakeHTMLValueStr(attribName, typeId, varExpr, size);
}

// TYPE_StrContains.
inline int _StrContains(const char* text, const char* part) { return TYPE_StrContains(text, part); }
// TYPE_IsVarExpr.
inline int _IsVarExpr(const char* text) { return TYPE_IsVarExpr(text); }
// TYPE_CheckValStr.
inline int _ValStrCheckType(const char* text, int maxLen, const char* typeName, int* isLiteral,
                            int* tooLong) {
    return TYPE_CheckValStr(text, maxLen, typeName, isLiteral, tooLong);
}
