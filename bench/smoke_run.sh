#!/usr/bin/env bash
# A smoke run of karvex-bench in the test build: one small family, one run, through one path, in a work
# folder of its own that goes with it. It fails when the family's row is not measured; no time is judged.
# Usage: smoke_run.sh KARVEX_BENCH ORVANE_EMU in-process|mounted (ORVANE_EMU empty when it was not built).
# Ends with 77, which CTest takes as skipped, where this machine cannot mount through FUSE.
set -euo pipefail

bench=$1
emu=${2:-}
path=$3
family=sms

if [ "$path" = mounted ]; then
    if [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null 2>&1; then
        echo "the mounted path needs /dev/fuse and fusermount3: skipped here, the in-process path is run alone"
        exit 77
    fi
    if [ -z "$emu" ]; then
        echo "orvane-emu was not built (libfuse3-dev missing?): the mounted path cannot be run" >&2
        exit 1
    fi
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/karvex-bench-smoke.XXXXXX")
cleanup() {
    # A bench that ended early may leave orvane-emu's mount behind.
    if mountpoint -q "$root/work/ORVANE" 2>/dev/null; then
        fusermount3 -uz "$root/work/ORVANE" || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

# What the bench's processes lay in the temporary folder stays in this run's.
export TMPDIR=$root/tmp
mkdir "$TMPDIR"
args=(--family "$family" --runs 1 --path "$path" --work "$root/work")
[ -z "$emu" ] || args+=(--emulator "$emu")
status=0
"$bench" "${args[@]}" >"$root/out" 2>&1 || status=$?
cat "$root/out"

fail() {
    echo "smoke run of karvex-bench --family $family --path $path: $1" >&2
    exit 1
}
[ "$status" -eq 0 ] || fail "it ended with status $status"
# The targets' lines say "not measured" of the other path too: only the rows' own reasons count.
! grep -Eq "^[^|]*, $path: not measured|the Dump failed" "$root/out" || fail "its row was not measured"
grep -qx "  $path: measured" "$root/out" || fail "no line says the $path row was measured"
rows=$(grep -c "^| [^|]* | $path | " "$root/out" || true)
[ "$rows" -eq 1 ] || fail "the table has $rows rows for the $path path, not one"
echo "smoke run of karvex-bench --family $family --path $path: the row was measured"
