#!/usr/bin/env bash
# The Windows zip in one command: Qt 5 for Windows where the cache lacks it (tools/windows/build_qt.sh), then
# karvex.exe cross-built with MinGW-w64 in build-windows/ (BUILD_DIR) and its zip, whose path is the last line.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/packages.sh
install_missing_packages "${KARVEX_WINDOWS_PACKAGES[@]}"

qt=$(tools/windows/build_qt.sh | tail -n 1)
build=${BUILD_DIR:-build-windows}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$qt" -DKARVEX_BUILD_TESTS=OFF -DKARVEX_WERROR=ON >&2
cmake --build "$build" --parallel "$(nproc)" >&2
(cd "$build" && cpack -G ZIP >&2)
zip=$(cd "$build" && pwd)/$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake").zip
[ -f "$zip" ] || { echo "cpack made no $zip" >&2; exit 1; }
echo "$zip"
