#!/usr/bin/env bash
# Runs the cross-built device link tests (windows_tests.exe) under Wine, headless, in a Wine prefix made
# for this run in a temporary folder and removed after it with Wine's own temporary files. The drives the
# tests expect:
#
#   C:  the prefix's own drive, typed removable, so that a search which looked at it would take it
#   D:  none
#   E:  removable, label EMPTY
#   F:  fixed, label FIXED
#   G:  removable, label ORVANE; for the emulated device case, orvane-emu mounted over its folder
#   L:  fixed, for local saves
#
# The tests write the files they read, except for the emulated device's. A missing /dev/fuse skips that
# case alone. Usage: run_under_wine.sh WINDOWS_TESTS_EXE ORVANE_EMU (empty when it was not built)
set -euo pipefail

tests_exe=$1
emu_exe=${2:-}

root=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wine.XXXXXX")
export WINEPREFIX=$root/prefix
# Wine's server makes its socket folder (wine-XXXXXX) in TMPDIR and names it in the prefix; every wine and
# wineserver call must see the same TMPDIR, and the folder goes with the run's.
export TMPDIR=$root/tmp
mkdir "$TMPDIR"
export WINEDEBUG=-all
# No Mono or Gecko installers, no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
emu_pid=

cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ -n "$emu_pid" ]; then
        kill -TERM "$emu_pid" 2>/dev/null || true
        wait "$emu_pid" 2>/dev/null || true
    fi
    if mountpoint -q "$root/drives/orvane" 2>/dev/null; then
        fusermount3 -uz "$root/drives/orvane" || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$WINEPREFIX"
wine wineboot --init >/dev/null 2>&1
[ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wineboot did not create the prefix" >&2; exit 1; }

drive() {  # letter folder label
    mkdir -p "$2"
    [ -z "$3" ] || printf '%s\n' "$3" >"$2/.windows-label"
    ln -sfn "$2" "$WINEPREFIX/dosdevices/$1:"
}
drive e "$root/drives/empty" EMPTY
drive f "$root/drives/fixed" FIXED
drive g "$root/drives/orvane" ORVANE
drive l "$root/drives/local" ""
rm -f "$WINEPREFIX/dosdevices/d:"

cat >"$WINEPREFIX/drive_c/drives.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"c:"="floppy"
"e:"="floppy"
"f:"="hd"
"g:"="floppy"
"l:"="hd"
REG
wine regedit /S 'C:\drives.reg'
rm "$WINEPREFIX/drive_c/drives.reg"
# The drive manager learns letters and types when it starts: let this server end, then keep one for
# the runs.
wineserver -w
wineserver -p

status=0
wine "$tests_exe" --gtest_filter=-EmulatedDevice.* || status=1

if [ ! -e /dev/fuse ]; then
    export KARVEX_EMU_SKIP="/dev/fuse is absent: orvane-emu cannot be mounted, the emulated device case is skipped"
    echo "$KARVEX_EMU_SKIP"
elif [ -z "$emu_exe" ]; then
    echo "orvane-emu was not built (libfuse3-dev missing?): the emulated device case fails" >&2
    exit 1
else
    rom=$root/drives/local/cartridge.bin
    head -c $((256 * 1024)) /dev/urandom >"$rom"
    KARVEX_EMU_CRC32=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read(8192)))' "$rom")
    export KARVEX_EMU_CRC32
    "$emu_exe" --console md --rom "$rom" "$root/drives/orvane" 2>"$root/emu.log" &
    emu_pid=$!
    for _ in $(seq 200); do
        mountpoint -q "$root/drives/orvane" && break
        kill -0 "$emu_pid" 2>/dev/null || { echo "orvane-emu ended: $(cat "$root/emu.log")" >&2; exit 1; }
        sleep 0.05
    done
    mountpoint -q "$root/drives/orvane" || { echo "orvane-emu did not mount" >&2; exit 1; }
fi
wine "$tests_exe" --gtest_filter=EmulatedDevice.* || status=1
exit "$status"
