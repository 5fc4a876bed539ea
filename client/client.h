// The SQL client's public interface: connection handles, execution of SQL
// text and of requests built token by token, result handles and their
// values, and the SQL compiler (DBquery_addwhere for generated code).
#pragma once

#include "engine/codec.h"
#include "client/result.h"
#include "client/conn.h"
#include "client/compile.h"
