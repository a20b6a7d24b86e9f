# Debian packages, sourced by run.sh and test.sh. Building and running karvex and orvane-emu needs the first
# list alone; the tests need the second on top of it.
KARVEX_RUN_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev zlib1g-dev
    fuse3 libfuse3-dev
)
# The Windows program: MinGW-w64 (posix threads) with zlib, and what building Qt for Windows from Debian's
# source takes (dpkg-source, perl, python3). tools/windows/build_qt.sh and build.sh need this list alone.
KARVEX_WINDOWS_PACKAGES=(
    build-essential cmake ninja-build
    g++-mingw-w64-x86-64-posix mingw-w64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    dpkg-dev xz-utils perl python3
)
# GoogleTest; Qt's translation tools; python3 for the Wine run's CRC; MinGW-w64 and Wine for the Windows
# device link and the Windows program, Xvfb and xwininfo for its window, a font for Qt offscreen under Wine;
# clang with its runtime for the fuzz tree; clang-format for the format check.
KARVEX_TEST_PACKAGES=(
    libgtest-dev libgmock-dev googletest
    qttools5-dev-tools qttools5-dev
    python3
    "${KARVEX_WINDOWS_PACKAGES[@]}"
    wine wine64 xvfb x11-utils fonts-dejavu-core
    clang libclang-rt-14-dev clang-format
    # The makers of the small ext4, xfs, btrfs, NTFS and FAT volumes that the local save tests write to;
    # ntfs-3g mounts the NTFS ones.
    e2fsprogs xfsprogs btrfs-progs ntfs-3g dosfstools
)

# Installs those of the given packages that are not installed yet.
install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
