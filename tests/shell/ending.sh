#!/usr/bin/env bash
# How a user's shell may end besides its own end, and that nothing it
# acknowledged is lost by it: a reader of its output that goes away (a
# closed pipe), a closed terminal (hang-up), a closed standard output. Each
# ends with status 1, says why where it can, and the static table holds every
# row whose END was answered.
#
#   ending.sh <tarvelsh1> <scratch-directory>
source "$(dirname "$0")/scratch_root.sh"

# Rows of TA in database $1, one per line.
rows() {
    printf 'SELECT * FROM TA;\n' > read.sql
    "$shell" "$1" -s -iread.sql 2> read.err | grep -c '^[0-9]'
}

make_db() {
    printf 'CREATE TABLE TA (ID INTEGER);\nSET TABLE TA STATIC;\n' > make.sql
    "$shell" "$1" CREATE -s -imake.sql > /dev/null 2> make.err || fail "$1 could not be made: $(cat make.err)"
}

# ---- a closed pipe -----------------------------------------------------------------
# 4,000 rows in one transaction, echoed: far more output than a pipe holds,
# so the shell is still writing when head has gone.
make_db P1
{
    echo 'BEGIN;'
    for i in $(seq 1 4000); do echo "INSERT INTO TA VALUES ($i);"; done
    echo 'END;'
} > load.sql
"$shell" P1 -iload.sql 2> pipe.err | head -n 3 > /dev/null
status=${PIPESTATUS[0]}
[ "$status" = 1 ] || fail "output into a closed pipe: status $status, expected 1"
grep -qxF "(tarvelsh1) Output could not be written: Broken pipe" pipe.err ||
    fail "output into a closed pipe: standard error lacks the reason: $(cat pipe.err)"
# The END ran before the output failed or not at all: either every row or none.
n=$(rows P1)
[ "$n" = 4000 ] || [ "$n" = 0 ] || fail "closed pipe: $n rows saved, expected 4000 or 0"

# The END acknowledged and read: its rows are saved though the reader went.
make_db P2
{
    echo 'BEGIN;'
    for i in $(seq 1 500); do echo "INSERT INTO TA VALUES ($i);"; done
    echo 'END;'
    for i in $(seq 1 2000); do echo 'SELECT * FROM TA;'; done
} > acked.sql
"$shell" P2 -iacked.sql 2> acked.err | grep -m1 'END successfully' > acked.out
status=${PIPESTATUS[0]}
[ "$status" = 1 ] || fail "closed pipe after END: status $status, expected 1"
grep -qx 'END successfully executed' acked.out || fail "closed pipe after END: END not acknowledged"
n=$(rows P2)
[ "$n" = 500 ] || fail "closed pipe after END: $n rows saved, expected 500"

# ---- a closed terminal ------------------------------------------------------------
# The shell reads from a FIFO (a terminal that stays open) until its END was
# answered, then gets the hang-up.
make_db H1
rm -f in1
mkfifo in1
"$shell" H1 -s < in1 > hup.out 2> hup.err &
pid=$!
exec 3> in1
printf 'BEGIN;\nINSERT INTO TA VALUES (1);\nINSERT INTO TA VALUES (2);\nEND;\n' >&3
for _ in $(seq 1 1000); do
    grep -q 'END successfully' hup.out 2> /dev/null && break
    sleep 0.01
done
grep -q 'END successfully' hup.out || fail "hang-up: END was not answered: $(cat hup.err)"
kill -HUP "$pid"
wait "$pid"
status=$?
exec 3>&-
[ "$status" = 1 ] || fail "hang-up: status $status, expected 1"
grep -qxF "(REZIVUZA) Abnormal termination" hup.err || fail "hang-up: no message: $(cat hup.err)"
n=$(rows H1)
[ "$n" = 2 ] || fail "hang-up: $n rows saved, expected 2"

# ---- closed standard descriptors ---------------------------------------------------
make_db C1
printf 'BEGIN;\nINSERT INTO TA VALUES (5);\nEND;\n' > five.sql
# Standard output closed: nothing can be shown, so nothing is run.
"$shell" C1 -s -ifive.sql >&- 2> closed_out.err
status=$?
[ "$status" = 1 ] || fail "closed standard output: status $status, expected 1"
grep -qxF "(tarvelsh1) Output could not be written: Bad file descriptor" closed_out.err ||
    fail "closed standard output: standard error lacks the reason: $(cat closed_out.err)"
# Standard input closed: it cannot be read.
"$shell" C1 -s <&- > closed_in.out 2> closed_in.err
status=$?
[ "$status" = 1 ] || fail "closed standard input: status $status, expected 1"
grep -qxF "(tarvelsh1) Standard input could not be read: Bad file descriptor" closed_in.err ||
    fail "closed standard input: standard error lacks the reason: $(cat closed_in.err)"
# Standard error closed: the shell works, and what it says there (the
# warning about the last line) goes nowhere, not into a file of the engine.
printf 'BEGIN;\nINSERT INTO TA VALUES (6);\nEND;\nSELECT * FROM TA' > six.sql
"$shell" C1 -s -isix.sql > closed_err.out 2>&-
status=$?
[ "$status" = 0 ] || fail "closed standard error: status $status, expected 0"
[ -s root/Tarvel1.dat/C1.lock ] && fail "closed standard error: the lock file holds: $(cat root/Tarvel1.dat/C1.lock)"
n=$(rows C1)
[ "$n" = 1 ] || fail "closed descriptors: $n rows, expected the 1 of the run with standard error closed"

# ---- a save that fails ---------------------------------------------------------------
# A file-size limit (ulimit -f, 512-byte blocks) below the data file's size
# makes every save fail, also as root. SAVE DATABASE answers the failure
# with its reason, and the shell, whose exit save failed too, ends with 1.
make_db S1
{
    echo 'BEGIN;'
    for i in $(seq 1 300); do echo "INSERT INTO TA VALUES ($i);"; done
    echo 'END;'
} > fill.sql
"$shell" S1 -s -ifill.sql > /dev/null 2> fill.err || fail "filling S1: $(cat fill.err)"
cp root/Tarvel1.dat/S1/TA.dat saved.dat
printf 'BEGIN;\nINSERT INTO TA VALUES (301);\nEND;\nSAVE DATABASE;\n' > limited.sql
# Through a pipe: the limit holds for files, not for the shell's output.
(ulimit -f 1 && exec "$shell" S1 -s -ilimited.sql 2>&1) | cat > limited.out
status=${PIPESTATUS[0]}
[ "$status" = 1 ] || fail "failed exit save: status $status, expected 1: $(cat limited.out)"
grep -qxF "Error: (SAVE DATABASE) Could not save database 'S1'" limited.out ||
    fail "failed SAVE DATABASE: no error reply: $(cat limited.out)"
grep -qxF "  (File too large)" limited.out || fail "failed SAVE DATABASE: no reason: $(cat limited.out)"
grep -qxF "(REZIVUZA) Saving data failed (data may be corrupted)" limited.out ||
    fail "failed exit save: not reported: $(cat limited.out)"
cmp -s saved.dat root/Tarvel1.dat/S1/TA.dat || fail "failed saves changed the data file"
n=$(rows S1)
[ "$n" = 300 ] || fail "after the failed saves: $n rows, expected the 300 saved before"

exit $failed
