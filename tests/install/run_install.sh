#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks that the installed headers
# hold no internals and that the package's version refuses a project built
# for version 1.0, builds the consumer project against the installed package
# and runs its program; the output must match exactly.
# Then builds the shell from its sources against the installed headers
# alone and runs a script through it.
#
#   run_install.sh <build-directory> <consumer-source> <scratch> <c++ compiler> <shell-source>
set -eu
build=$1
src=$2
scratch=$3
cxx=$4
shell_src=$5
rm -rf "$scratch"
mkdir -p "$scratch/data"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/tarvelsh1 include/tarvel1/engine/api.h include/tarvel1/client/client.h \
         include/tarvel1/dozur/dozur.h lib/cmake/Tarvel1/Tarvel1Config.cmake; do
    [ -e "$scratch/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ -e "$scratch/prefix/include/tarvel1/engine/engine.h" ]; then
    echo "internal header installed: engine/engine.h"
    exit 1
fi
# The installed headers declare the interface only: no test switch, and
# nothing of what the system's own layers share beyond it.
if grep -rnE 'testhooks|_internal\.h|idxhash_buckets|DBBUF_|RESDATA_(Recycle|Renew|Refer|Cell)|DBres_(New|DecodeEngineReply)|IDXHASH_(AddIn|GetIn|BucketOf|TagBucket)|IDXARRAY_(HeadCell|Chain)' \
        "$scratch/prefix/include"; then
    echo "an installed header declares internals (above)"
    exit 1
fi
# A project that asks for the package of version 1.0, whose structs were
# laid out otherwise, must not be given this one.
mkdir -p "$scratch/old"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(Old LANGUAGES CXX)\nfind_package(Tarvel1 1.0 REQUIRED)\n' \
    >"$scratch/old/CMakeLists.txt"
if cmake -S "$scratch/old" -B "$scratch/oldbuild" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null 2>&1; then
    echo "a project asking for version 1.0 was given the package"
    exit 1
fi
cmake -S "$src" -B "$scratch/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$scratch/prefix" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j 2 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
out=$(cd "$scratch/data" && TARVEL_PATH="$scratch/data" "$scratch/build/consumer" 2>/dev/null)
expected='row 1, [apple               ]
process_sql: Unknown command '"'W'"'!
date 2024.02.29'
if [ "$out" != "$expected" ]; then
    printf 'output:\n%s\nexpected:\n%s\n' "$out" "$expected"
    exit 1
fi

# The shell needs only the installed headers: its own files are the only
# ones of the tree it can see.
mkdir -p "$scratch/shellsrc/shell"
cp "$shell_src"/*.cpp "$shell_src"/*.h "$scratch/shellsrc/shell/"
cmake -S "$(dirname "$0")/shell" -B "$scratch/shellbuild" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$scratch/prefix" -DSHELL_SOURCES="$scratch/shellsrc" \
      >"$scratch/shell-configure.log" 2>&1 || { cat "$scratch/shell-configure.log"; exit 1; }
cmake --build "$scratch/shellbuild" -j 2 >"$scratch/shell-build.log" 2>&1 ||
    { cat "$scratch/shell-build.log"; exit 1; }
printf 'CREATE TABLE ITEMS (ID INTEGER);\nSHOW TABLES;\n' >"$scratch/script.sql"
out=$(cd "$scratch/data" && TARVEL_PATH="$scratch/data" "$scratch/shellbuild/tarvelsh1" SHOP CREATE -s \
      "-i$scratch/script.sql" 2>/dev/null)
expected='CREATE successfully executed
Table, Static, Secure
ITEMS, No, No
SHOW successfully executed for 1 items'
if [ "$out" != "$expected" ]; then
    printf 'shell output:\n%s\nexpected:\n%s\n' "$out" "$expected"
    exit 1
fi
