#!/usr/bin/env bash
# The Windows program from its zip, run under Wine in a prefix made for the run, with orvane-emu mounted over
# the folder of drive G: (removable, label ORVANE) and the saves on L: (fixed):
#   - per family, its sample: Info, then Dump over an older file, driven through the window (offscreen) by
#     session_driver.exe laid beside karvex.exe with Qt's offscreen platform plugin; the console must show what the same driver shows on Linux
#     against the same device, and the file must have the sample's size and CRC-32;
#   - a Dump of a large ROM image canceled at a quarter, and the window closed during one;
#   - with karvex_jpn.qm beside the program, its texts;
#   - karvex.exe itself under Xvfb with Qt's windows platform: its window shows, and a close ends it with 0.
#
# Usage: program_under_wine.sh ZIP WINDOWS_DRIVER OFFSCREEN_PLUGIN LINUX_DRIVER ORVANE_EMU LRELEASE
set -euo pipefail

zip=$1
windows_driver=$2
offscreen_plugin=$3
linux_driver=$4
emu=$5
lrelease=$6

if [ ! -e /dev/fuse ]; then
    echo "/dev/fuse is absent: orvane-emu cannot be mounted, so the Windows program cannot be run against it"
    exit 77
fi

source "$(dirname "$0")/wine_prefix.sh"
wine_prefix_begin
device=$root/drives/ORVANE
# The mount hides the folder's label file: the emulated volume shows its own (--wine-label).
wine_drive g "$device" "" floppy
wine_drive l "$root/drives/local" "" hd
wine_drives_done

# The package as a user unpacks it, with the driver beside the program so that it loads the package's DLLs
# and plugins; the offscreen plugin, which the package does not ship, is the runs' own.
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$root/drives/local"
package=$(find "$root/drives/local" -mindepth 2 -maxdepth 2 -name karvex.exe -printf '%h\n')
[ -n "$package" ] || { echo "no karvex.exe in $zip" >&2; exit 1; }
package_on_l=L:\\${package#"$root/drives/local/"}
cp "$windows_driver" "$package/"
cp "$offscreen_plugin" "$package/platforms/"
mkdir -p "$root/drives/local/saves" "$root/linux"

export WINEQT_QPA_PLATFORM=offscreen
export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
export QT_QPA_PLATFORM=offscreen

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Says what a part showed when it added no failure since begin_part.
begin_part() { part_failures=$failures; }
passed() { [ "$failures" -ne "$part_failures" ] || echo "$*"; }

# file -> "size crc" (crc as the program logs it: lower case, no leading zeros)
size_and_crc() {
    if [ -f "$1" ]; then
        python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(len(d), "%x" % zlib.crc32(d))' "$1"
    else
        echo "no file"
    fi
}

# What a console shows with the save's path (Linux's or Windows') as <FILE>.
normalised() {  # output file path...
    local text
    text=$(cat "$1")
    shift
    for path in "$@"; do
        text=${text//"$path"/<FILE>}
    done
    printf '%s\n' "$text"
}

windows() {  # the driver under Wine: args...
    wine "$package_on_l\\session_driver.exe" "$@"
}

# family, console code, extension, ROM SIZE chosen by hand (empty: Info's), bytes, File CRC (the README's)
families=(
    "md 19 md - 262144 aa2fb230"
    "sms 18 sms 131072 131072 745eb122"
    "msx 21 rom - 32768 df57fe3f"
    "sfc 15 sfc - 131072 f750bf7f"
    "gb 2 gb - 32768 f6f9eee7"
    "gba 3 gba - 8388608 128ddb3"
)
for row in "${families[@]}"; do
    read -r family code ext size bytes crc <<<"$row"
    begin_part
    [ "$size" != - ] || size=
    emulator_mount "$emu" "$device" --console "$family" --sample --wine-label ORVANE
    linux_file=$root/linux/$family.$ext
    windows_file=$root/drives/local/saves/$family.$ext
    printf 'an older dump' >"$linux_file"
    printf 'an older dump' >"$windows_file"
    ORVANE_DRIVES=G=$device "$linux_driver" family "$code" "$linux_file" $size >"$root/$family.linux" ||
        fail "$family: the Linux run ended with $?"
    windows family "$code" "L:/saves/$family.$ext" $size >"$root/$family.windows" ||
        fail "$family: the run under Wine ended with $?"
    emulator_unmount
    if ! diff -u <(normalised "$root/$family.linux" "$linux_file") \
        <(normalised "$root/$family.windows" 'L:/saves/'"$family.$ext" 'L:\saves\'"$family.$ext"); then
        fail "$family: the console under Wine differs from Linux's"
    fi
    grep -qxF "File CRC: 0x$crc" "$root/$family.windows" || fail "$family: no 'File CRC: 0x$crc' under Wine"
    [ "$(size_and_crc "$windows_file")" = "$bytes $crc" ] ||
        fail "$family: saved $(size_and_crc "$windows_file"), not $bytes bytes of CRC $crc"
    passed "$family: Info and Dump as on Linux, $bytes bytes, CRC 0x$crc"
done

# A large ROM image of random bytes: a Dump long enough to stop midway.
big_rom=$root/big.gba
big_size=$((64 << 20))
head -c "$big_size" /dev/urandom >"$big_rom"
emulator_mount "$emu" "$device" --console gba --rom "$big_rom" --wine-label ORVANE

begin_part
windows cancel L:/saves/canceled.gba "$big_size" >"$root/cancel.windows" || fail "cancel: ended with $?"
grep -qxF "Dump canceled." "$root/cancel.windows" || fail "cancel: no 'Dump canceled.'"
grep -qxF ">Operation failure." "$root/cancel.windows" || fail "cancel: no '>Operation failure.'"
[ ! -e "$root/drives/local/saves/canceled.gba" ] || fail "cancel: a file was saved"
passed "cancel: Dump canceled, nothing saved"

begin_part
kept=$root/drives/local/saves/kept.gba
head -c 4096 /dev/urandom >"$kept"
cp "$kept" "$root/kept.before"
status=0
windows close L:/saves/kept.gba "$big_size" >"$root/close.windows" || status=$?
[ "$status" -eq 0 ] || fail "close: the program ended with $status"
cmp -s "$kept" "$root/kept.before" || fail "close: the older file changed"
grep -qxF "Reading data from ROM to file:" "$root/close.windows" || fail "close: the Dump did not start"
passed "close: the program ended with 0 and the older file kept its bytes"
emulator_unmount

# The translation of a few texts of the page and the MD readers.
begin_part
"$lrelease" -silent "$(dirname "$0")/../support/japanese.ts" -qm "$package/karvex_jpn.qm"
emulator_mount "$emu" "$device" --console md --sample --wine-label ORVANE
windows family 19 L:/saves/japanese.md >"$root/japanese.windows" || fail "Japanese: ended with $?"
emulator_unmount
rm "$package/karvex_jpn.qm"
for line in "ROMをファイルへ読み込み中:" "デバイス情報" "保存しました。"; do
    grep -qF "$line" "$root/japanese.windows" || fail "Japanese: no '$line'"
done
for line in "Reading data from ROM to file:" "--Device information--" "Save file success."; do
    ! grep -qF -- "$line" "$root/japanese.windows" || fail "Japanese: '$line' untranslated"
done
passed "Japanese: the texts of karvex_jpn.qm"

# karvex.exe itself, with Qt's windows platform on an X server of its own. A new Wine server, so that Wine's
# desktop comes up on that display.
begin_part
wineserver -k 2>/dev/null || true
wineserver -w
unset WINEQT_QPA_PLATFORM
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$root/display" 2>"$root/xvfb.log" &
xvfb_pid=$!
wine_before_cleanup() { kill "$xvfb_pid" 2>/dev/null || true; }
for _ in $(seq 100); do
    [ -s "$root/display" ] && break
    sleep 0.1
done
[ -s "$root/display" ] || { echo "Xvfb did not start: $(cat "$root/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(cat "$root/display")
wine "$package_on_l\\karvex.exe" >"$root/karvex.out" 2>&1 &
karvex_pid=$!
shown=
for _ in $(seq 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Orvane Karvex client build - '; then
        shown=yes
        break
    fi
    kill -0 "$karvex_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$shown" ] || fail "windows platform: karvex.exe showed no window"
wine taskkill /im karvex.exe >/dev/null 2>&1 || fail "windows platform: taskkill found no karvex.exe"
for _ in $(seq 300); do
    kill -0 "$karvex_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$karvex_pid" 2>/dev/null; then
    fail "windows platform: karvex.exe did not end after a close"
    wineserver -k
fi
status=0
wait "$karvex_pid" || status=$?
[ "$status" -eq 0 ] || fail "windows platform: karvex.exe ended with $status after a close: $(cat "$root/karvex.out")"
passed "windows platform: the window showed and a close ended the program with 0"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
