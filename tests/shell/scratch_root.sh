# Sourced by the scripts that run several shells (two_processes.sh,
# output_full.sh) with the arguments <tarvelsh1> <scratch-directory>: sets
# $shell, makes a fresh data root under the scratch directory and points
# TARVEL_PATH at it, works in the scratch directory, and gives fail, which
# notes a difference (the script ends with exit $failed).
set -u
shell=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/root"
export TARVEL_PATH="$scratch/root"
cd "$scratch" || exit 1

failed=0
fail() {
    echo "$*"
    failed=1
}
