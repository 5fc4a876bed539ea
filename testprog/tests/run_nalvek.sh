#!/usr/bin/env bash
# Runs Nalvek once against a fresh data root and home and compares what it
# printed.
#
#   run_nalvek.sh <Nalvek> <case-directory> <scratch-directory>
#
# The case directory holds:
#   out       the exact standard output expected; in listing rows (the lines
#             after a "TEST_Id,Name,IVal,DVal" header) the random row key is
#             written as @KEY@
#   status    the expected exit status (optional, default 0)
#   err       text that standard error must contain (optional)
#   root      "file" makes the data root a plain file, so that nothing can
#             be stored under it (optional)
#   samekeys  lines "A B": the row named A in the first listing and the row
#             named B in the last listing carry the same key (optional)
# Within every listing the keys must be distinct key texts (1 to 8
# characters, none of % ' \ ; @ " , /). Every difference is shown; the exit
# status is non-zero when anything differs.
set -u
export LC_ALL=C
nalvek=$1
case_dir=$(cd "$2" && pwd)
scratch=$3
name=$(basename "$case_dir")

rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/work"
export HOME="$scratch/home"
export TARVEL_PATH="$scratch/root"
unset DOZUR
# Engine state is process-wide and lives until exit; leak reports would
# change the exit status under a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}
if [ -e "$case_dir/root" ] && [ "$(tr -d ' \n' < "$case_dir/root")" = file ]; then
    : > "$TARVEL_PATH"
else
    mkdir -p "$TARVEL_PATH"
fi
cd "$scratch/work"

"$nalvek" < /dev/null > "$scratch/stdout" 2> "$scratch/stderr"
status=$?

failed=0
want_status=0
[ -e "$case_dir/status" ] && want_status=$(tr -d ' \n' < "$case_dir/status")
if [ "$status" != "$want_status" ]; then
    echo "$name: exit status $status, expected $want_status"
    failed=1
fi

# Keys: "<listing> <name> <key>" per listing row; the output with keys masked.
awk -v keys="$scratch/keys" -v masked="$scratch/masked" '
    $0 == "TEST_Id,Name,IVal,DVal" { listing++; inrows = 1; print > masked; next }
    inrows && /^"[^"]*","/ {
        key = $0; sub(/^"/, "", key); sub(/".*$/, "", key)
        rest = substr($0, length(key) + 3)
        nm = rest; sub(/^,"/, "", nm); sub(/".*$/, "", nm)
        printf "%d\t%s\t%s\n", listing, nm, key > keys
        print "\"@KEY@\"" rest > masked
        next
    }
    { inrows = 0; print > masked }
' "$scratch/stdout"
touch "$scratch/keys" "$scratch/masked"

if ! cmp -s "$case_dir/out" "$scratch/masked"; then
    echo "$name: standard output differs (- expected, + actual, keys masked):"
    diff -u --label expected --label actual "$case_dir/out" "$scratch/masked"
    failed=1
fi

# Every key a possible key text, distinct within its listing.
bad=$(awk -F'\t' '
    { if (length($3) < 1 || length($3) > 8 || $3 ~ /[%'"'"'\\;@",\/]/ || $3 ~ /[^ -~\177]/)
          print "bad key text in listing " $1 ": [" $3 "]"
      if (seen[$1 FS $3]++) print "key [" $3 "] twice in listing " $1 }
' "$scratch/keys")
if [ -n "$bad" ]; then
    echo "$name: $bad"
    failed=1
fi

if [ -e "$case_dir/samekeys" ]; then
    last=$(cut -f1 "$scratch/keys" | sort -n | tail -1)
    while read -r a b; do
        [ -z "$a" ] && continue
        ka=$(awk -F'\t' -v n="$a" '$1 == 1 && $2 == n { print "[" $3 "]" }' "$scratch/keys")
        kb=$(awk -F'\t' -v n="$b" -v l="$last" '$1 == l && $2 == n { print "[" $3 "]" }' "$scratch/keys")
        if [ -z "$ka" ] || [ "$ka" != "$kb" ]; then
            echo "$name: key of $a in the first listing ($ka) is not the key of $b in the last ($kb)"
            failed=1
        fi
    done < "$case_dir/samekeys"
fi

if [ -e "$case_dir/err" ]; then
    want_err=$(cat "$case_dir/err")
    got_err=$(cat "$scratch/stderr")
    if [[ "$got_err" != *"$want_err"* ]]; then
        echo "$name: standard error lacks the expected text."
        echo "--- expected to contain:"
        printf '%s\n' "$want_err"
        failed=1
    fi
fi

if [ "$failed" != 0 ]; then
    echo "--- standard output:"
    cat "$scratch/stdout"
    echo "--- standard error:"
    cat "$scratch/stderr"
    exit 1
fi
rm -rf "$scratch"
exit 0
