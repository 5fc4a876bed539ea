#!/usr/bin/env bash
# Two shells on one data root, as a user would run them: while one shell has
# database T1 open, a second shell is refused T1 (status 1, the reason on
# standard error) but works on T2 side by side; everything the first shell
# committed and saved is there afterwards, also after it was killed.
#
#   two_processes.sh <tarvelsh1> <scratch-directory>
source "$(dirname "$0")/scratch_root.sh"


# Runs statements (one per line) through a new shell on database $1; its
# standard output goes to $2.out, standard error to $2.err; gives its status.
run() {
    local db=$1 name=$2
    shift 2
    printf '%s\n' "$@" | "$shell" "$db" -s > "$name.out" 2> "$name.err"
}

# The first shell: reads its statements from a FIFO, so it keeps T1 open
# until the FIFO is closed. It prompts (and so flushes) before every read.
start_first() {
    rm -f in1
    mkfifo in1
    "$shell" T1 -s < in1 > first.out 2> first.err &
    first=$!
    exec 3> in1
}
# Sends one statement and waits until the first shell asks for the next.
first_runs() {
    local prompts
    prompts=$(grep -o '> ' first.out 2> /dev/null | wc -l)
    printf '%s\n' "$1" >&3
    for _ in $(seq 1 500); do
        [ "$(grep -o '> ' first.out | wc -l)" -gt "$prompts" ] && return
        sleep 0.01
    done
    fail "the first shell did not answer: $1"
}

printf 'CREATE TABLE TA (ID INTEGER);\nSET TABLE TA SECURE;\n' > make.sql
"$shell" T1 CREATE -s -imake.sql > /dev/null 2> make.err || fail "T1 could not be made: $(cat make.err)"
"$shell" T2 CREATE -s -imake.sql > /dev/null 2> make.err || fail "T2 could not be made: $(cat make.err)"

start_first
first_runs 'BEGIN;'
first_runs 'INSERT INTO TA VALUES (1);'
first_runs 'END;'
first_runs 'SAVE DATABASE;'

run T1 second 'BEGIN;' 'INSERT INTO TA VALUES (2);' 'END;'
status=$?
[ "$status" = 1 ] || fail "second shell on T1: status $status, expected 1"
want="(tarvelsh1) Connect to database 'T1' failed:
  (CONNECT) Database 'T1' is in use by another process"
grep -qF "$want" second.err || fail "second shell on T1: standard error lacks the refusal: $(cat second.err)"
grep -q 'INSERT' second.out && fail "second shell on T1 ran statements"

run T2 other 'BEGIN;' 'INSERT INTO TA VALUES (20);' 'END;' 'SELECT * FROM TA;'
status=$?
[ "$status" = 0 ] || fail "shell on T2 beside the first: status $status: $(cat other.err)"
grep -qx '20' other.out || fail "shell on T2 beside the first: row missing"

first_runs 'BEGIN;'
first_runs 'INSERT INTO TA VALUES (3);'
first_runs 'END;'
exec 3>&-
wait "$first"
status=$?
[ "$status" = 0 ] || fail "first shell: status $status: $(cat first.err)"

run T1 third 'SELECT * FROM TA;'
[ "$(grep -x '[0-9][0-9]*' third.out | sort | tr '\n' ' ')" = "1 3 " ] || fail "T1 after both: $(cat third.out)"

# Killed while it has T1 open: the next shell connects at once and finds
# every committed row.
start_first
first_runs 'BEGIN;'
first_runs 'INSERT INTO TA VALUES (4);'
first_runs 'END;'
kill -9 "$first"
wait "$first" 2> /dev/null
exec 3>&-
run T1 fourth 'SELECT * FROM TA;'
status=$?
[ "$status" = 0 ] || fail "after the kill: status $status: $(cat fourth.err)"
[ "$(grep -x '[0-9][0-9]*' fourth.out | sort | tr '\n' ' ')" = "1 3 4 " ] || fail "T1 after the kill: $(cat fourth.out)"

exit $failed
