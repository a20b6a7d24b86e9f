# Debian packages the build, the tests and the run need; sourced by test.sh and run.sh.
KARVEX_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qttools5-dev-tools qttools5-dev
    libgtest-dev libgmock-dev zlib1g-dev
    fuse3 libfuse3-dev
    python3
    g++-mingw-w64-x86-64-posix mingw-w64 libz-mingw-w64-dev googletest
    wine wine64
    clang libclang-rt-14-dev clang-format
)

install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "${KARVEX_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
