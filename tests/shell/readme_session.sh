#!/usr/bin/env bash
# Runs the sample session of the README and compares it with what the shell
# prints, so that the README cannot drift from the shell.
#
#   readme_session.sh <tarvelsh1> <README.md> <scratch-directory>
#
# The session is the code block after the marker comment that names this
# script. Its first line is the command ("$ scripts/shell", run through the
# script with TARVELSH1 naming the shell under test, in an empty data root).
# A line marked "<- standard error" must appear on standard error. A line
# beginning with a prompt ("> " or "  ", the continuation prompt) holds typed
# input: the input goes to the shell, the prompt alone to the expected
# output, as a terminal would show it. A last line ">" is the prompt met by
# the end of the input. Every other line is expected output as it stands.
set -u
shell=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
scratch=$3
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/shell

block=$(awk '
    /readme_session\.sh/ { marked = 1; next }
    marked && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
' "$readme")
if [ -z "$block" ]; then
    echo "no session found in $readme (a marker comment naming readme_session.sh, then a code block)"
    exit 1
fi

rm -rf "$scratch"
mkdir -p "$scratch/root"
input=$scratch/input
expected=$scratch/expected
stderr_want=$scratch/stderr.want
: >"$input"
: >"$expected"
: >"$stderr_want"
command=
while IFS= read -r line; do
    if [ -z "$command" ]; then
        command=${line#\$ }
        continue
    fi
    case $line in
        *"<- standard error")
            text=${line%<- standard error}
            printf '%s\n' "${text%"${text##*[! ]}"}" >>"$stderr_want"
            ;;
        ">") printf '> ' >>"$expected" ;;
        "> "* | "  "*)
            printf '%s' "${line:0:2}" >>"$expected"
            printf '%s\n' "${line:2}" >>"$input"
            ;;
        *) printf '%s\n' "$line" >>"$expected" ;;
    esac
done <<<"$block"

if [ "$command" != "scripts/shell" ]; then
    echo "the session must begin with '\$ scripts/shell', not '\$ $command'"
    exit 1
fi
(cd "$scratch" && TARVEL_PATH="$scratch/root" TARVELSH1="$shell" bash "$script" \
    <"$input" >"$scratch/actual" 2>"$scratch/stderr")
status=$?
failed=0
if [ "$status" != 0 ]; then
    echo "the session ended with status $status"
    failed=1
fi
if ! cmp -s "$expected" "$scratch/actual"; then
    echo "the README's session differs from the shell's output (- README, + shell):"
    diff -u --label README --label shell "$expected" "$scratch/actual"
    failed=1
fi
while IFS= read -r want; do
    if ! grep -qF -- "$want" "$scratch/stderr"; then
        echo "standard error lacks: $want"
        echo "--- standard error was:"
        cat "$scratch/stderr"
        failed=1
    fi
done <"$stderr_want"
[ "$failed" = 0 ] && rm -rf "$scratch"
exit "$failed"
