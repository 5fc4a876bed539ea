#!/usr/bin/env bash
# Builds and runs the program of the README's "Your own program" against the
# installed package, as a newcomer would: the page's install command (for
# the tree built here), its app.cpp and CMakeLists.txt byte for byte, its
# build commands and its runs, in a home folder of its own. What each run
# prints must be what the page shows, and the data must lie where the page
# says.
#
#   readme_example.sh <build-directory> <README.md> <scratch> <c++ compiler>
#
# The page's blocks are fenced code blocks right after a marker comment
# "<!-- example NAME -->": install (commands; the cmake --install line is
# run, with the page's build/release made this build directory), app.cpp
# and CMakeLists.txt (files), build (commands, run in the program's folder)
# and run ("$ command" lines, each followed by what it prints; a line with
# the note "<- standard error" must appear on standard error instead).
set -u
build=$1
page=$2
scratch=$3
cxx=$4

# The lines of the block named $1, or a failure when the page has none.
block() {
    local text
    text=$(awk -v name="$1" '
        inside && /^```/ { exit }
        inside { print; next }
        /^```/ && prev == "<!-- example " name " -->" { inside = 1; found = 1; next }
        { prev = $0 }
        END { if (!found) exit 1 }
    ' "$page") || { echo "$page has no block '<!-- example $1 -->'" >&2; return 1; }
    printf '%s\n' "$text"
}

rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/app"
export HOME=$scratch/home CXX=$cxx
unset TARVEL_PATH
cd "$scratch/app" || exit 1

install=$(block install) || exit 1
if [ "$(grep -c 'build/release' <<<"$install")" != 3 ]; then
    echo "the install block should configure, build and install build/release:"
    printf '%s\n' "$install"
    exit 1
fi
line=$(grep '^cmake --install ' <<<"$install")
bash -c "${line//build\/release/$build}" >"$scratch/install.log" 2>&1 ||
    { echo "failed: $line"; cat "$scratch/install.log"; exit 1; }

block app.cpp >app.cpp || exit 1
block CMakeLists.txt >CMakeLists.txt || exit 1
commands=$(block build) || exit 1
while IFS= read -r line; do
    bash -c "$line" >>"$scratch/build.log" 2>&1 || { echo "failed: $line"; cat "$scratch/build.log"; exit 1; }
done <<<"$commands"

# The runs: each "$ command" with the output that follows it.
failed=0
n=0
run() {
    local status
    bash -c "$command" >"$n.out" 2>"$n.err"
    status=$?
    [ "$status" = 0 ] || { echo "'$command' ended with status $status"; failed=1; }
    if ! cmp -s "$n.want" "$n.out"; then
        echo "'$command': the page differs from what it printed (- page, + program):"
        diff -u --label page --label program "$n.want" "$n.out"
        failed=1
    fi
    while IFS= read -r want; do
        grep -qxF -- "$want" "$n.err" ||
            { echo "'$command': standard error lacks: $want"; cat "$n.err"; failed=1; }
    done <"$n.errwant"
}
runs=$(block run) || exit 1
while IFS= read -r line; do
    case $line in
        '$ '*)
            [ "$n" -gt 0 ] && run
            n=$((n + 1))
            command=${line#\$ }
            : >"$n.want"
            : >"$n.errwant"
            ;;
        *)
            if [ "$n" = 0 ]; then
                echo "the run block must begin with a '\$ command' line"
                exit 1
            fi
            if [[ $line =~ ^(.*[^ ])' '+'<- standard error'$ ]]; then
                printf '%s\n' "${BASH_REMATCH[1]}" >>"$n.errwant"
            else
                printf '%s\n' "$line" >>"$n.want"
            fi
            ;;
    esac
done <<<"$runs"
run

# The page says where the data goes: MYAPP.dat under $HOME when TARVEL_PATH is unset.
[ -f "$HOME/MYAPP.dat/SHOP.def" ] || { echo "no $HOME/MYAPP.dat/SHOP.def after the runs"; failed=1; }

[ "$failed" = 0 ] && rm -rf "$scratch"
exit "$failed"
