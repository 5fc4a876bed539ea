#!/usr/bin/env bash
# Runs one transcript case of the SQL shell and compares what it printed.
#
#   run_case.sh <tarvelsh1> <case-directory> <scratch-directory>
#
# A case is a directory of numbered steps 1, 2, ... run in order against one
# fresh data root (TARVEL_PATH), so a later step sees what an earlier one
# saved. Step N is made of:
#   N.args    arguments, split at blanks (optional; "@LONG<n>@" becomes n
#             times the letter x, for over-long values)
#   N.sql     script, passed as -i<file> before the arguments (optional)
#   N.stdin   standard input instead of a script (prompts are printed)
#   N.out     the exact standard output expected (here too "@LONG<n>@"
#             stands for n times x)
#   N.status  the expected exit status (optional, default 0)
#   N.err     text that standard error must contain (optional)
#   N.via     present: the step runs scripts/shell (with TARVELSH1 naming the
#             shell under test) instead of the shell itself
# Every difference is shown as a unified diff; the exit status is non-zero
# when any step differs.
set -u
shell=$1
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/shell
case_dir=$(cd "$2" && pwd)
scratch=$3
name=$(basename "$case_dir")

rm -rf "$scratch"
mkdir -p "$scratch/root" "$scratch/work"
export TARVEL_PATH="$scratch/root"
cd "$scratch/work"

failed=0
step=1
while [ -e "$case_dir/$step.out" ]; do
    args=()
    [ -e "$case_dir/$step.sql" ] && args+=("-i$case_dir/$step.sql")
    if [ -e "$case_dir/$step.args" ]; then
        read -r -a words < "$case_dir/$step.args" || true
        for w in "${words[@]}"; do
            while [[ $w =~ @LONG([0-9]+)@ ]]; do
                long=$(printf '%*s' "${BASH_REMATCH[1]}" '' | tr ' ' x)
                w=${w/"${BASH_REMATCH[0]}"/$long}
            done
            args+=("$w")
        done
    fi
    input=/dev/null
    [ -e "$case_dir/$step.stdin" ] && input="$case_dir/$step.stdin"

    run=("$shell")
    [ -e "$case_dir/$step.via" ] && run=(env TARVELSH1="$shell" bash "$script")
    "${run[@]}" "${args[@]}" < "$input" > "$scratch/$step.actual" 2> "$scratch/$step.stderr"
    status=$?

    want_status=0
    [ -e "$case_dir/$step.status" ] && want_status=$(tr -d ' \n' < "$case_dir/$step.status")
    if [ "$status" != "$want_status" ]; then
        echo "$name step $step: exit status $status, expected $want_status"
        failed=1
    fi
    expected=$case_dir/$step.out
    if grep -q '@LONG[0-9]*@' "$expected"; then
        # Keep the trailing newlines of the file through the substitution.
        text=$(cat "$expected"; echo .)
        text=${text%.}
        while [[ $text =~ @LONG([0-9]+)@ ]]; do
            long=$(printf '%*s' "${BASH_REMATCH[1]}" '' | tr ' ' x)
            text=${text/"${BASH_REMATCH[0]}"/$long}
        done
        printf '%s' "$text" > "$scratch/$step.expected"
        expected=$scratch/$step.expected
    fi
    if ! cmp -s "$expected" "$scratch/$step.actual"; then
        echo "$name step $step: standard output differs (- expected, + actual):"
        diff -u --label expected --label actual "$expected" "$scratch/$step.actual"
        failed=1
    fi
    if [ -e "$case_dir/$step.err" ]; then
        want_err=$(cat "$case_dir/$step.err")
        got_err=$(cat "$scratch/$step.stderr")
        if [[ "$got_err" != *"$want_err"* ]]; then
            echo "$name step $step: standard error lacks the expected text."
            echo "--- expected to contain:"
            printf '%s\n' "$want_err"
            echo "--- standard error was:"
            printf '%s\n' "$got_err"
            failed=1
        fi
    fi
    if [ "$failed" != 0 ] && [ -s "$scratch/$step.stderr" ] && [ ! -e "$case_dir/$step.err" ]; then
        echo "--- standard error of step $step:"
        cat "$scratch/$step.stderr"
    fi
    [ "$failed" != 0 ] && break
    step=$((step + 1))
done

if [ "$step" = 1 ] && [ "$failed" = 0 ]; then
    echo "$name: no steps found (expected at least 1.out)"
    exit 1
fi
[ "$failed" = 0 ] && rm -rf "$scratch"
exit "$failed"
