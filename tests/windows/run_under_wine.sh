#!/usr/bin/env bash
# Runs the cross-built device link tests (windows_tests.exe) under Wine, headless, in a Wine prefix made
# for this run in a temporary folder and removed after it. The drives the tests expect:
#
#   C:  the prefix's own drive, typed removable, so that a search which looked at it would take it
#   D:  none
#   E:  removable, label EMPTY
#   F:  fixed, label FIXED
#   G:  removable, label ORVANE
#   L:  fixed, for local saves
#
# The tests write the files they read. Usage: run_under_wine.sh WINDOWS_TESTS_EXE [GTEST ARGUMENTS]
set -euo pipefail

tests_exe=$1
shift

root=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wine.XXXXXX")
export WINEPREFIX=$root/prefix
export WINEDEBUG=-all
# No Mono or Gecko installers, no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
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

wine "$tests_exe" "$@"
