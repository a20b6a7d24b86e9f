#!/usr/bin/env bash
# Installs what is missing, builds karvex and the emulated cartridge reader, mounts the emulated device with
# the sample cartridge of a family (or a ROM image of one's own) at a temporary folder, runs karvex on it and
# unmounts when karvex exits.
#   ./run.sh [md|sms|msx|sfc|gb|gba] [--rom FILE] [-- karvex's arguments, such as Qt's -platform offscreen]
# KARVEX_BUILT=DIR runs the programs already built in DIR (DIR/app/karvex, DIR/emulator/orvane-emu) and
# installs and builds nothing.
set -euo pipefail
start=$PWD
cd "$(dirname "$0")"

# A path as the caller meant it, from the folder run.sh was started in.
from_start() {
    case "$1" in
        /*) echo "$1" ;;
        *) echo "$start/$1" ;;
    esac
}

usage="usage: ./run.sh [md|sms|msx|sfc|gb|gba] [--rom FILE] [-- karvex arguments]"
family=md
rom=
if [ $# -gt 0 ] && [ "$1" != "--" ] && [ "$1" != "--rom" ]; then
    family=$1
    shift
fi
if [ $# -gt 0 ] && [ "$1" = "--rom" ]; then
    if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "run.sh: --rom needs a file; $usage" >&2
        exit 2
    fi
    rom=$(from_start "$2")
    shift 2
fi
if [ $# -gt 0 ]; then
    if [ "$1" != "--" ]; then
        echo "$usage" >&2
        exit 2
    fi
    shift
fi
# What karvex calls the family, what its sample is, and what to press.
then_dump="Info, then Dump: Info recognises the cartridge and sets ROM SIZE"
case "$family" in
    md) name="MD/GEN" cartridge="\"16 Ton (Jpn, SegaNet)\", 256 KB" press="$then_dump (MD/GEN is selected at start)" ;;
    sms) name="SMS" cartridge="128 KB, of no known game" \
        press="SMS, Info (which does not recognise it), ROM SIZE 128 Kbytes, then Dump" ;;
    msx) name="MSX/MSX2" cartridge="\"Eagle Fighter\", 32 KB, no mapper" press="MSX/MSX2, then $then_dump" ;;
    sfc) name="SFC/SNES" cartridge="\"ORVANE SAMPLE\", LoROM, 1 Mbit" press="SFC/SNES, then $then_dump" ;;
    gb) name="GB/GBC" cartridge="\"ORVANE SAMPLE\", no controller, 32 KB" press="GB/GBC, then $then_dump" ;;
    gba) name="GBA" cartridge="\"Advance Wars (Euro)\", 64 Mbit" press="GBA, then $then_dump" ;;
    *)
        echo "run.sh: no family $family; $usage" >&2
        exit 2
        ;;
esac
emulated=(--sample)
if [ -n "$rom" ]; then
    emulated=(--rom "$rom")
    cartridge="the ROM image $rom"
    press="$name, Info, ROM SIZE by hand where Info does not set it, then Dump"
fi

if [ -n "${KARVEX_BUILT:-}" ]; then
    build=$(from_start "$KARVEX_BUILT")
else
    source tools/packages.sh
    install_missing_packages "${KARVEX_RUN_PACKAGES[@]}"
    build=${BUILD_DIR:-build}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=OFF \
        -DKARVEX_BUILD_TESTS=OFF
    cmake --build "$build" --parallel "$(nproc)" --target karvex orvane-emu
fi

# The volume label is the folder's base name.
top=$(mktemp -d "${TMPDIR:-/tmp}/orvane.XXXXXX")
device="$top/ORVANE"
mkdir "$device"
emu_pid=

cleanup() {
    if [ -n "$emu_pid" ] && kill -0 "$emu_pid" 2>/dev/null; then
        kill -TERM "$emu_pid" 2>/dev/null || true
        wait "$emu_pid" 2>/dev/null || true
    fi
    # An emulator that died leaves its mount behind.
    if grep -qs " $device fuse" /proc/self/mounts; then
        fusermount3 -uz "$device" 2>/dev/null || true
    fi
    rmdir "$device" "$top" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build/emulator/orvane-emu" --console "$family" "${emulated[@]}" "$device" &
emu_pid=$!
for _ in $(seq 1 500); do
    [ -e "$device/DUMP.ROM" ] && break
    if ! kill -0 "$emu_pid" 2>/dev/null; then
        status=0
        wait "$emu_pid" || status=$?
        emu_pid=
        # Status 2 is a bad argument, such as a ROM it cannot use, told in orvane-emu's own line.
        [ "$status" -eq 2 ] && exit 2
        echo "run.sh: orvane-emu could not mount the device at $device" >&2
        exit 1
    fi
    sleep 0.02
done
if [ ! -e "$device/DUMP.ROM" ]; then
    echo "run.sh: the device's files did not show at $device" >&2
    exit 1
fi

echo "Emulated Orvane device mounted at $device as drive G:"
echo "  family:    $name"
echo "  cartridge: $cartridge"
echo "  press:     $press"
ORVANE_DRIVES="G=$device" "$build/app/karvex" "$@"
