# Shared by the README's commands: what the project needs from Debian, installed when missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev nlohmann-json3-dev libsystemd-dev libssl-dev libcurl4-openssl-dev
    fonts-noto-cjk fonts-noto-color-emoji ca-certificates librsvg2-bin icoutils
)
TEST_PACKAGES=(
    libgtest-dev libgmock-dev googletest
    xvfb xauth xdotool imagemagick faketime x11-utils trayer openbox wmctrl
    clang libclang-rt-14-dev libbenchmark-dev
    g++-mingw-w64-x86-64 wine wine64
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi python3-dbus libx11-dev
    python3 openssl tzdata
    nsis dpkg-dev desktop-file-utils appstream lintian
    systemd man-db debootstrap systemd-container
    polkitd libxml2-utils
)

# Installs the packages that are not installed yet; apt-get runs only when something is missing.
install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        if [ "$(id -u)" -ne 0 ]; then
            sudo="sudo"
        fi
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Removes what a build tree needed only to compile and link (objects, precompiled headers, static
# libraries) once its stage has run: the programs and the test lists stay, and the whole run then
# fits on a machine with little free disk. ORMELIN_KEEP_OBJECTS=1 keeps them for a faster rebuild.
prune_build() {
    local tree="$ROOT/build/$1"
    if [ "${ORMELIN_KEEP_OBJECTS:-}" = "1" ] || [ ! -d "$tree" ]; then
        return 0
    fi
    find "$tree" -type f \( -name '*.o' -o -name '*.obj' -o -name '*.gch' -o -name '*.a' \) -delete
}

# Configures and builds one preset.
build_preset() {
    local preset="$1"
    cmake --preset "$preset" -S "$ROOT" >/dev/null
    cmake --build --preset "$preset"
}
