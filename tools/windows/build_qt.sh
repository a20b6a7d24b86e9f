#!/usr/bin/env bash
# Builds Qt 5 for 64-bit Windows (MinGW-w64, posix threads) from Debian's qtbase source, once per machine,
# into a cache folder outside the checkout, and prints that folder as its last line. A later run finds the
# folder by its completion mark and does nothing else: it asks no registry.
#
#   KARVEX_QT_CACHE   the cache's root (default ${XDG_CACHE_HOME:-$HOME/.cache}/karvex)
#
#   build_qt.sh --find   prints the folder and fails when it holds no whole build; builds nothing
#
# Remove the folder it prints to build again.
set -Eeuo pipefail

qt_version=5.15.8
source_package=qtbase-opensource-src
source_version=5.15.8+dfsg-11+deb12u3
configure_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -release -shared -opensource -confirm-license -nomake examples -nomake tests
    -no-opengl -no-angle -no-direct2d -no-vulkan
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz
    -no-dbus -no-icu -no-sql-sqlite -no-sql-odbc
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent -no-feature-printer
    # Debian's repacked source leaves out src/3rdparty/wintab, which tablet events need.
    -no-feature-tabletevent
)

cache_root=${KARVEX_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/karvex}
key=$(printf '%s\n' "$source_package=$source_version" "${configure_options[@]}" | sha256sum | cut -c1-12)
prefix=$cache_root/qt-$qt_version-mingw-$key
mark=$prefix/.complete

if [ "${1:-}" = --find ]; then
    echo "$prefix"
    [ -e "$mark" ]
    exit
fi
if [ -e "$mark" ]; then
    echo "$prefix"
    exit 0
fi

source "$(dirname "$0")/../packages.sh"
install_missing_packages "${KARVEX_WINDOWS_PACKAGES[@]}" >&2

mkdir -p "$cache_root"
# One build at a time per cache; a second run waits and then finds the first one's result.
exec 9>"$cache_root/.build-lock"
flock 9
if [ -e "$mark" ]; then
    echo "$prefix"
    exit 0
fi

work=$prefix.work
log=$cache_root/qt-$qt_version-mingw-$key.log
rm -rf "$prefix" "$work"
mkdir -p "$work"
: >"$log"
echo "Building Qt $qt_version for Windows once, about 20 minutes on 8 processors (more on fewer), into $prefix; log: $log" >&2

step=
fail() {
    local status=$?
    rm -rf "$work" "$prefix"
    echo "build_qt.sh: the step '$step' failed (status $status); its output is in $log" >&2
    exit "$status"
}
trap fail ERR
trap 'step="interrupted"; rm -rf "$work" "$prefix"; exit 130' INT TERM

run() {  # step name, command...
    step=$1
    shift
    echo "== $step: $*" >>"$log"
    "$@" >>"$log" 2>&1
}

# deb-src entries for the machine's own deb entries, in a folder of this build's: apt's configuration
# stays as it is.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
make_source_entries() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done >"$apt_dir/sources.list.d/karvex-src.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas: keep those of Types deb, made Types deb-src.
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 keep = 0; out = ""
                 for (i = 1; i <= NF; i++) {
                     line = $i
                     if (line ~ /^#/) continue
                     if (line ~ /^Types:/) { if (line ~ /[[:space:]]deb([[:space:]]|$)/) keep = 1; line = "Types: deb-src" }
                     if (line ~ /^Enabled:[[:space:]]*no/) keep = 0
                     out = out line "\n"
                 }
                 if (keep) printf "%s\n", out
             }' "$f"
    done >"$apt_dir/sources.list.d/karvex-src.sources"
}
make_source_entries
apt_options=(
    -o "Dir::Etc::sourcelist=$apt_dir/sources.list.d/karvex-src.list"
    -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
)
run "apt-get update (deb-src)" apt-get "${apt_options[@]}" update
cd "$work"
run "apt-get source $source_package=$source_version" \
    apt-get "${apt_options[@]}" source --download-only "$source_package=$source_version"
run "dpkg-source -x" dpkg-source -x "${source_package}_${source_version#*:}.dsc" src
rm -rf "$apt_dir"

# Debian's un-suffixed MinGW-w64 compilers are its win32-thread ones; Qt's mkspec calls them by that name.
shims=$work/shims
mkdir -p "$shims"
for tool in gcc g++; do
    printf '#!/bin/sh\nexec x86_64-w64-mingw32-%s-posix "$@"\n' "$tool" >"$shims/x86_64-w64-mingw32-$tool"
    chmod +x "$shims/x86_64-w64-mingw32-$tool"
done
export PATH=$shims:$PATH
MAKEFLAGS=-j$(nproc)
export MAKEFLAGS

mkdir "$work/build"
cd "$work/build"
run "configure" "$work/src/configure" -prefix "$prefix" "${configure_options[@]}"
run "make" make
run "make install" make install
x86_64-w64-mingw32-strip --strip-unneeded "$prefix"/bin/*.dll "$prefix"/plugins/*/*.dll >>"$log" 2>&1 || true
strip "$prefix/bin/qmake" >>"$log" 2>&1 || true

cd /
rm -rf "$work"
date -u +%FT%TZ >"$mark"
trap - ERR INT TERM
rm -f "$log"
echo "Qt $qt_version for Windows is ready in $prefix" >&2
echo "$prefix"
