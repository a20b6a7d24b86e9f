#!/usr/bin/env bash
# Installs what is missing, builds karvex and the emulated cartridge reader, mounts the emulated device with a
# Mega Drive cartridge at a temporary folder, runs karvex on it and unmounts when karvex exits.
# Arguments go to karvex (Qt's own options, such as -platform).
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
install_missing_packages

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEX_SANITIZE=OFF -DKARVEX_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target karvex orvane-emu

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

"$build/emulator/orvane-emu" --console md --sample "$device" &
emu_pid=$!
for _ in $(seq 1 500); do
    [ -e "$device/DUMP.ROM" ] && break
    if ! kill -0 "$emu_pid" 2>/dev/null; then
        echo "run.sh: orvane-emu could not mount the device at $device" >&2
        exit 1
    fi
    sleep 0.02
done
if [ ! -e "$device/DUMP.ROM" ]; then
    echo "run.sh: the device's files did not show at $device" >&2
    exit 1
fi

echo "Emulated Orvane device (MD cartridge) mounted at $device as drive G:"
ORVANE_DRIVES="G=$device" "$build/app/karvex" "$@"
