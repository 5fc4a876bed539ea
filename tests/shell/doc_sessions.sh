#!/usr/bin/env bash
# Runs the shell sessions written in a Markdown page and compares what the
# shell prints with the page, so that the page cannot drift from the shell.
#
#   doc_sessions.sh [--all-marked] <tarvelsh1> <page.md> <group> <scratch-directory>
#
# A session is a fenced code block whose opening line directly follows a
# marker comment "<!-- session GROUP ... -->". The sessions of one group are
# run in the order they stand, against one data root that starts empty
# (TARVEL_PATH), so a later one sees what an earlier one kept on disk.
# Their lines, read as one text:
# - "$ scripts/shell ARGS" starts the shell through that script (with
#   TARVELSH1 naming the shell under test; ARGS are split at blanks). The
#   shell started before it first meets the end of its input. A group
#   begins with such a line; a session without one goes on with the shell
#   of the session before it.
# - A line beginning with a prompt ("> ", or "  ", the prompt inside a
#   statement that goes on over lines) holds typed input: the input goes
#   to the shell, the prompt alone to the expected output, as a terminal
#   shows them. A note after the input (two blanks or more, then "<- ") is
#   left out. The note "<- ... is N C" (N a count, commas allowed, C one
#   character) makes the input's first "..." N times C, for a text too long
#   to print.
# - ">" alone is the prompt met by the end of the input. ">" with the note
#   "<- kill -9" is that prompt too, but the shell is then killed (SIGKILL)
#   instead of meeting the end of its input.
# - A line with the note "<- standard error" must appear on standard error
#   (the text before the note, without its trailing blanks).
# - Every other line is expected output as it stands.
# A shell that meets the end of its input must end with status 0.
# With --all-marked every fenced block of the page must be a session.
set -u
all_marked=0
if [ "${1:-}" = --all-marked ]; then
    all_marked=1
    shift
fi
shell=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
page=$2
group=$3
scratch=$4
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/shell

# The group's lines; "#unmarked N" for each fenced block that is no session.
text=$(awk -v group="$group" '
    inside && /^```/ { inside = 0; prev = ""; next }
    inside { if (mine) print; next }
    /^```/ {
        inside = 1
        mine = 0
        if (match(prev, /^<!-- session [A-Za-z0-9_]+/)) {
            mine = substr(prev, 14, RLENGTH - 13) == group
        } else {
            print "#unmarked " NR
        }
        next
    }
    { prev = $0 }
' "$page")

failed=0
if [ "$all_marked" = 1 ]; then
    while IFS= read -r line; do
        case $line in
            "#unmarked "*)
                echo "$page:${line#\#unmarked }: a fenced block that is no session (a marker comment must stand right before it)"
                failed=1
                ;;
        esac
    done <<<"$text"
fi
text=$(grep -v '^#unmarked ' <<<"$text")
if [ -z "$text" ]; then
    echo "no session of group '$group' in $page"
    exit 1
fi
case $text in
    '$ '*) ;;
    *)
        echo "the sessions of group '$group' must begin with '\$ scripts/shell ...'"
        exit 1
        ;;
esac

rm -rf "$scratch"
mkdir -p "$scratch/root"
cd "$scratch" || exit 1
export TARVEL_PATH=$scratch/root

# Runs shell number n with the arguments in args, its input, expected output
# and standard error gathered in $n.*, killing it after its last prompt when
# kill is 1; compares what it printed.
run() {
    local out=$scratch/$n.actual err=$scratch/$n.stderr status
    if [ "$kill" = 1 ]; then
        mkfifo "$n.fifo"
        TARVELSH1=$shell bash "$script" "${args[@]}" <"$n.fifo" >"$out" 2>"$err" &
        local pid=$!
        # The input stays open, so the shell waits at its prompt once the
        # input is done; the prompt is flushed before every read.
        exec 3>"$n.fifo"
        cat "$n.input" >&3
        local want tries=0
        want=$(stat -c %s "$n.expected")
        while [ "$(stat -c %s "$out")" -lt "$want" ] && [ "$tries" -lt 200 ]; do
            sleep 0.05
            tries=$((tries + 1))
        done
        kill -9 "$pid"
        wait "$pid" 2>/dev/null
        status=$?
        exec 3>&-
        if [ "$status" != 137 ]; then
            echo "shell $n ($command): ended with status $status before it was killed"
            failed=1
        fi
    else
        TARVELSH1=$shell bash "$script" "${args[@]}" <"$n.input" >"$out" 2>"$err"
        status=$?
        if [ "$status" != 0 ]; then
            echo "shell $n ($command): ended with status $status"
            failed=1
        fi
    fi
    if ! cmp -s "$n.expected" "$out"; then
        echo "shell $n ($command): the page differs from the shell's output (- page, + shell):"
        diff -u --label page --label shell "$n.expected" "$out"
        failed=1
    fi
    while IFS= read -r want; do
        if ! grep -qF -- "$want" "$err"; then
            echo "shell $n ($command): standard error lacks: $want"
            echo "--- standard error was:"
            cat "$err"
            failed=1
        fi
    done <"$n.stderr.want"
}

n=0
kill=0
ended=0
command=
note='   *<- '
while IFS= read -r line; do
    case $line in
        '$ '*)
            [ "$n" -gt 0 ] && run
            n=$((n + 1))
            command=${line#\$ }
            read -r -a args <<<"$command"
            if [ "${args[0]}" != scripts/shell ]; then
                echo "a session starts the shell with '\$ scripts/shell ...', not '$line'"
                exit 1
            fi
            args=("${args[@]:1}")
            kill=0
            ended=0
            : >"$n.input"
            : >"$n.expected"
            : >"$n.stderr.want"
            continue
            ;;
    esac
    if [ "$ended" = 1 ]; then
        echo "after the last prompt of shell $n ($command), '$line' needs a new '\$ scripts/shell'"
        exit 1
    fi
    if [[ $line =~ ^(.*[^ ])$note'standard error'$ ]]; then
        printf '%s\n' "${BASH_REMATCH[1]}" >>"$n.stderr.want"
    elif [[ $line =~ ^'>'($note'kill -9')?$ ]]; then
        printf '> ' >>"$n.expected"
        [ -n "${BASH_REMATCH[1]:-}" ] && kill=1
        ended=1
    elif [[ $line =~ ^('> '|'  ')(.*)$ ]]; then
        prompt=${BASH_REMATCH[1]}
        input=${BASH_REMATCH[2]}
        if [[ $input =~ ^(.*[^ ])$note'... is '([0-9,]+)' '(.)$ ]]; then
            count=${BASH_REMATCH[2]//,/}
            fill=$(printf "%${count}s" '' | tr ' ' "${BASH_REMATCH[3]}")
            input=${BASH_REMATCH[1]}
            if [[ $input != *...* ]]; then
                echo "'$line': the note stands for a '...' that the input lacks"
                exit 1
            fi
            input=${input/.../$fill}
        fi
        [[ $input =~ ^(.*[^ ])$note ]] && input=${BASH_REMATCH[1]}
        printf '%s' "$prompt" >>"$n.expected"
        printf '%s\n' "$input" >>"$n.input"
    else
        printf '%s\n' "$line" >>"$n.expected"
    fi
done <<<"$text"
run

[ "$failed" = 0 ] && rm -rf "$scratch"
exit "$failed"
