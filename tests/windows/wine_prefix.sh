# Sourced by the runs under Wine: a Wine prefix made for the run in a temporary folder, removed after it with
# Wine's own temporary files; drives mapped to folders; orvane-emu mounted over a drive's folder.
#
#   wine_prefix_begin            makes $root (the run's folder) and the prefix, headless (no display);
#                                cleans up at exit
#   wine_drive LETTER FOLDER LABEL TYPE
#                                maps LETTER: to FOLDER (made), with LABEL (may be empty) and TYPE (floppy
#                                for a removable drive, hd for a fixed one)
#   wine_drives_done             lets the drive manager learn them and keeps one server for the run
#   emulator_mount EMU FOLDER ARGS...
#   emulator_unmount
# A script's own wine_before_cleanup, when it defines one, runs first at exit.
set -euo pipefail

root=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wine.XXXXXX")
emu_pid=
emu_folder=
drives_reg=

wine_cleanup() {
    ! declare -F wine_before_cleanup >/dev/null || wine_before_cleanup
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    emulator_unmount
    rm -rf "$root"
}

wine_prefix_begin() {
    export WINEPREFIX=$root/prefix
    # Wine's server makes its socket folder (wine-XXXXXX) in TMPDIR and names it in the prefix; every wine
    # and wineserver call must see the same TMPDIR, and the folder goes with the run's.
    export TMPDIR=$root/tmp
    mkdir "$TMPDIR"
    export WINEDEBUG=-all
    # No Mono or Gecko installers.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    trap wine_cleanup EXIT
    mkdir -p "$WINEPREFIX"
    wine wineboot --init >/dev/null 2>&1
    [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wineboot did not create the prefix" >&2; exit 1; }
    rm -f "$WINEPREFIX/dosdevices/d:"
    drives_reg=$'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\n'
}

wine_drive() {  # letter folder label type
    mkdir -p "$2"
    [ -z "$3" ] || printf '%s\n' "$3" >"$2/.windows-label"
    ln -sfn "$2" "$WINEPREFIX/dosdevices/$1:"
    drives_reg+="\"$1:\"=\"$4\""$'\n'
}

wine_drives_done() {
    printf '%s' "$drives_reg" >"$WINEPREFIX/drive_c/drives.reg"
    wine regedit /S 'C:\drives.reg'
    rm "$WINEPREFIX/drive_c/drives.reg"
    # The drive manager learns letters and types when it starts: let this server end, then keep one for
    # the runs.
    wineserver -w
    wineserver -p
}

emulator_mount() {  # emulator folder args...
    local emu=$1 folder=$2
    shift 2
    "$emu" "$@" "$folder" 2>"$root/emu.log" &
    emu_pid=$!
    emu_folder=$folder
    for _ in $(seq 200); do
        mountpoint -q "$folder" && return 0
        kill -0 "$emu_pid" 2>/dev/null || { echo "orvane-emu ended: $(cat "$root/emu.log")" >&2; exit 1; }
        sleep 0.05
    done
    echo "orvane-emu did not mount" >&2
    exit 1
}

emulator_unmount() {
    if [ -n "$emu_pid" ]; then
        kill -TERM "$emu_pid" 2>/dev/null || true
        wait "$emu_pid" 2>/dev/null || true
        emu_pid=
    fi
    if [ -n "$emu_folder" ] && mountpoint -q "$emu_folder" 2>/dev/null; then
        fusermount3 -uz "$emu_folder" || true
    fi
    emu_folder=
}
