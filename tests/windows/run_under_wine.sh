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

source "$(dirname "$0")/wine_prefix.sh"
wine_prefix_begin
# C: typed removable too, so that a search which looked at it would take it.
wine_drive c "$WINEPREFIX/drive_c" "" floppy
wine_drive e "$root/drives/empty" EMPTY floppy
wine_drive f "$root/drives/fixed" FIXED hd
wine_drive g "$root/drives/orvane" ORVANE floppy
wine_drive l "$root/drives/local" "" hd
wine_drives_done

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
    emulator_mount "$emu_exe" "$root/drives/orvane" --console md --rom "$rom"
fi
wine "$tests_exe" --gtest_filter=EmulatedDevice.* || status=1
exit "$status"
