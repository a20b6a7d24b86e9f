#!/usr/bin/env bash
# tools/windows/build_qt.sh and its cache, in a cache folder of the test's own and with apt-get, dpkg-source
# and make replaced by stand-ins that note their calls: a whole build in the cache is taken as it is, with
# nothing asked or built; a folder without its completion mark is built again; a failed build names its step
# and log and leaves nothing that a later run takes for a whole one.
# Usage: build_qt_cache_test.sh BUILD_QT
set -euo pipefail

build_qt=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/karvex-qt-cache.XXXXXX")
trap 'rm -rf "$root"' EXIT
export KARVEX_QT_CACHE=$root/cache
mkdir -p "$root/bin"
for tool in apt-get dpkg-source make; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$root" >"$root/bin/$tool"
    chmod +x "$root/bin/$tool"
done
export PATH=$root/bin:$PATH

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if prefix=$("$build_qt" --find); then
    fail "--find takes an empty cache for a whole build"
fi
case $prefix in
"$KARVEX_QT_CACHE"/qt-5.15.8-mingw-*) ;;
*) fail "--find names $prefix, not a folder of the cache" ;;
esac

# A whole build: found, nothing called.
mkdir -p "$prefix/lib/cmake/Qt5"
date >"$prefix/.complete"
out=$("$build_qt" 2>"$root/err") || fail "a whole build in the cache: status $?: $(cat "$root/err")"
[ "$(tail -n 1 <<<"$out")" = "$prefix" ] || fail "a whole build in the cache: printed '$out', not $prefix"
[ ! -e "$root/calls" ] || fail "a whole build in the cache: called $(cat "$root/calls")"
[ ! -s "$root/err" ] || fail "a whole build in the cache: said $(cat "$root/err")"
"$build_qt" --find >/dev/null || fail "--find does not take a whole build"

# The same folder without its mark: built again, from the source fetch on; the stand-in apt-get fails.
rm "$prefix/.complete"
status=0
"$build_qt" >"$root/out" 2>"$root/err" || status=$?
[ "$status" -ne 0 ] || fail "a build whose fetch failed ended with 0"
grep -q '^apt-get .*update' "$root/calls" 2>/dev/null || fail "a folder without its mark was not built again"
grep -q "Building Qt 5.15.8 for Windows once" "$root/err" || fail "no line on what it does: $(cat "$root/err")"
log=$(sed -n "s/.*the step 'apt-get update (deb-src)' failed.*output is in \(.*\)$/\1/p" "$root/err")
[ -n "$log" ] || fail "the failure names no step and log: $(cat "$root/err")"
[ -z "$log" ] || [ -f "$log" ] || fail "the log $log it names is not there"
[ ! -e "$prefix" ] || fail "the failed build left $prefix"
[ ! -e "$prefix.work" ] || fail "the failed build left its work folder"
if "$build_qt" --find >/dev/null; then
    fail "--find takes a failed build for a whole one"
fi

[ "$failures" -eq 0 ] || exit 1
echo "build_qt.sh: a whole build is found as it is; one without its mark is built again; a failure names its step"
