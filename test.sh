#!/usr/bin/env bash
# Installs what is missing, builds Qt for Windows once per machine, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test;
# then builds the fuzz targets with clang in a tree of their own and runs each for FUZZ_SECONDS (10).
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
install_missing_packages "${KARVEX_RUN_PACKAGES[@]}" "${KARVEX_TEST_PACKAGES[@]}"
tools/check_format.sh
# Qt 5 for Windows, which the Windows program's tests build against: made once per machine (about 20 minutes),
# then found in its cache.
tools/windows/build_qt.sh >/dev/null

build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKARVEX_SANITIZE=ON -DKARVEX_WERROR=ON
cmake --build "$build" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
# Qt makes a runtime folder in /tmp where none is given; the tests' stays in the build tree.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(cd "$build" && pwd)/runtime
    export XDG_RUNTIME_DIR
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 0700 "$XDG_RUNTIME_DIR"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600

fuzz=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKARVEX_SANITIZE=ON -DKARVEX_FUZZ=ON -DKARVEX_FUZZ_SECONDS="${FUZZ_SECONDS:-10}"
cmake --build "$fuzz" --target fuzzers --parallel "$(nproc)"
ctest --test-dir "$fuzz" -L fuzz --output-on-failure --parallel "$(nproc)" --timeout 600
