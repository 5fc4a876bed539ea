#!/usr/bin/env bash
# The shell's results must not be lost without a word: with standard output
# on a full device (/dev/full) the shell ends with status 1 and says why on
# standard error, however little it printed; what the statements changed is
# still saved.
#
#   output_full.sh <tarvelsh1> <scratch-directory>
source "$(dirname "$0")/scratch_root.sh"
[ -w /dev/full ] || { echo "no /dev/full here: nothing to check"; exit 0; }

want="(tarvelsh1) Output could not be written: No space left on device"

printf 'CREATE TABLE TA (ID INTEGER);\nSET TABLE TA STATIC;\n' > make.sql
"$shell" T1 CREATE -s -imake.sql > /dev/null 2> make.err || fail "T1 could not be made: $(cat make.err)"

# From a file, silent: one short status line, flushed only at the end.
printf 'BEGIN;\nINSERT INTO TA VALUES (7);\nEND;\n' > one.sql
"$shell" T1 -s -ione.sql > /dev/full 2> one.err
status=$?
[ "$status" = 1 ] || fail "short output to /dev/full: status $status, expected 1"
grep -qxF "$want" one.err || fail "short output to /dev/full: standard error lacks the reason: $(cat one.err)"

# Much output, echoed: the write fails long before the end.
for i in $(seq 1 300); do printf 'SELECT * FROM TA;\n'; done > many.sql
"$shell" T1 -imany.sql > /dev/full 2> many.err
status=$?
[ "$status" = 1 ] || fail "much output to /dev/full: status $status, expected 1"
grep -qxF "$want" many.err || fail "much output to /dev/full: standard error lacks the reason: $(cat many.err)"

# From standard input: the first prompt cannot be shown.
printf 'SELECT * FROM TA;\n' | "$shell" T1 > /dev/full 2> prompt.err
status=$?
[ "$status" = 1 ] || fail "prompt to /dev/full: status $status, expected 1"
grep -qxF "$want" prompt.err || fail "prompt to /dev/full: standard error lacks the reason: $(cat prompt.err)"

# --help, which opens no database, says so too.
"$shell" --help > /dev/full 2> help.err
status=$?
[ "$status" = 1 ] || fail "--help to /dev/full: status $status, expected 1"
grep -qxF "$want" help.err || fail "--help to /dev/full: standard error lacks the reason: $(cat help.err)"

# The insert of the first run was saved all the same.
printf 'SELECT * FROM TA;\n' > read.sql
"$shell" T1 -s -iread.sql > read.out 2> read.err || fail "reading T1: $(cat read.err)"
grep -qx '7' read.out || fail "the first run's row was not saved: $(cat read.out)"

exit $failed
