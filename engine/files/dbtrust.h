// Which directories the engine trusts with a database's files: the data
// root and each database directory are read and written only when no other
// user can replace what they hold. Such a directory belongs to this
// process's user or to root, is not writable by others than its owner
// (unless its sticky bit keeps them from each other's entries), and is no
// symbolic link. Anything else is refused with a reason that names the
// directory and what is wrong with it, before anything in it is read.
#pragma once

#include <cstddef>

#include "engine/catalog/catalog.h"
#include "foundation/platform.h"

// Room for a refusal's text: the directory's path and what is wrong.
inline constexpr size_t DBTRUST_WHYSIZE = DB_PATHSIZE + 160;

// Judges the directory at path by what PLAT_WhatIsAt (the link itself
// looked at) found there. 1 when the engine may use it, and also when
// nothing is there, when it could not be examined or when it is a file or
// something else than a directory: the callers report those as they report
// any failure of a file. 0 after printing "(TARVEL) Directory '<path>' is
// not trusted: <what is wrong>", that text without the tag in why (when
// given, size bytes).
int DBTRUST_Judge(const char* path, const PlatEntry* at, char* why, size_t size);
// DBTRUST_Judge of the data root and, when dbname is not null, of that
// database's directory, each as it stands now.
int DBTRUST_Check(const char* dbname, char* why, size_t size);
