#!/usr/bin/env bash
# Builds Qt for Windows (static, mingw-w64) from Debian's own qt6-base source, the same version as
# the installed qt6-base-dev, and installs it into a cache folder outside the checkout. Only the
# first run on a machine pays for it (about half an hour on two cores); later runs find it at once.
#
# Prints the install folder on its last line of standard output.
#
#   ORMELIN_CACHE   cache folder (default ${XDG_CACHE_HOME:-~/.cache}/ormelin)
#   --cached        only look: print the folder when it is there, exit 3 when it is not
#
# Qt's own faults that our programs meet are mended by the patches in packaging/windows/qt-patches.
# The folder's name holds the Qt version and a digest of the package version, the options below
# and the patches, so a change of any of them builds a new Qt beside the old one. A build that was
# interrupted is never taken for a finished one: the folder counts only once its stamp file is
# written, after the install.
set -euo pipefail

root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
cache="${ORMELIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ormelin}"

say() { echo "build_qt_windows: $*" >&2; }

qt_package_version="$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)"
if [[ -z "$qt_package_version" ]]; then
    say "qt6-base-dev is not installed; install it first (apt-get install qt6-base-dev)."
    exit 1
fi
qt_version="${qt_package_version%%+*}"

# A static Qt with only what the two programs use: Core, Gui, Widgets, the Windows platform
# plugin and styles. The host tools (moc, uic, rcc) come from qt6-base-dev. Debian's source
# lacks the Wacom tablet header, hence no tablet events. Without OpenGL the dynamic OpenGL loader
# must be switched off by name, and without Direct2D the optional DirectWrite 3 font database
# (never the default one) is left out of the library yet still named by the platform plugin.
options=(
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF
    -DFEATURE_directwrite3=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF
    -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_pdf=OFF -DFEATURE_jpeg=OFF -DFEATURE_textodfwriter=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
)
patches=("$root"/packaging/windows/qt-patches/*.patch)
digest="$( (printf '%s\n' "$qt_package_version" "${options[@]}"; cat "${patches[@]}") | sha256sum |
    cut -c1-12)"
prefix="$cache/qt-$qt_version-mingw64-static-$digest"
stamp="$prefix/.ormelin-complete"

if [[ -f "$stamp" ]]; then
    say "Qt $qt_version for Windows found in $prefix"
    echo "$prefix"
    exit 0
fi
if [[ "${1:-}" == "--cached" ]]; then
    exit 3
fi

for tool in x86_64-w64-mingw32-g++-posix ninja cmake apt-get patch; do
    if ! command -v "$tool" >/dev/null; then
        say "$tool is missing; install g++-mingw-w64-x86-64, ninja-build, cmake and patch."
        exit 1
    fi
done

# What an interrupted run left behind, of these or of any earlier options, is of no use.
work="$prefix.work"
rm -rf "$cache"/qt-*.work "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/source"

# Debian's source package, fetched through a private apt configuration: the system's own apt
# sources and lists stay as they are.
say "fetching Debian's qt6-base $qt_package_version source"
sources="$work/apt/sources.list"
keyring="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]"
{
    echo "deb-src $keyring http://deb.debian.org/debian bookworm bookworm-updates main"
    echo "deb-src $keyring http://deb.debian.org/debian-security bookworm-security main"
} >"$sources"
apt_options=(-qq -o "Dir::Etc::sourcelist=$sources" -o Dir::Etc::sourceparts=/nonexistent
             -o "Dir::State::Lists=$work/apt/lists" -o APT::Get::List-Cleanup=0)
fetch_failed() {
    tail -n 5 "$work/apt.log" >&2 || true
    say "could not fetch the source package qt6-base $qt_package_version from deb.debian.org:"
    say "the Windows programs need apt's access to Debian's archive (deb-src of bookworm)."
    exit 1
}
apt-get "${apt_options[@]}" update >"$work/apt.log" 2>&1 || fetch_failed
(cd "$work/source" && apt-get "${apt_options[@]}" source --download-only \
    "qt6-base=$qt_package_version" >>"$work/apt.log" 2>&1) || fetch_failed
tarball="$(find "$work/source" -maxdepth 1 -name 'qt6-base_*.orig.tar.*' | head -n 1)"
[[ -n "$tarball" ]] || fetch_failed
tar -xf "$tarball" -C "$work/source"
src="$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n 1)"
[[ -n "$src" ]] || { say "the source package holds no qtbase folder"; exit 1; }
for patch_file in "${patches[@]}"; do
    patch -p1 -d "$src" --forward --batch --quiet <"$patch_file" || {
        say "the patch $patch_file does not apply to qt6-base $qt_package_version"
        exit 1
    }
done

say "configuring Qt $qt_version for mingw-w64 in $work/build"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    say "configure failed; the whole log is $work/configure.log"
    exit 1
}

say "building (about half an hour on two cores the first time)"
started=$SECONDS
log="$work/build.log"
if ! cmake --build "$work/build" 2>&1 | awk -v logfile="$log" '
        { print > logfile }
        /^\[[0-9]+\/[0-9]+\]/ {
            split(substr($1, 2), n, "/")
            step = int(n[1] * 10 / n[2])
            if (step != last) {
                last = step
                printf "build_qt_windows: %d%%\n", step * 10 > "/dev/stderr"
                fflush("/dev/stderr")
            }
        }'; then
    grep -v '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 40 >&2 || true
    say "the build failed; the whole log is $log"
    exit 1
fi
cmake --install "$work/build" >"$work/install.log" 2>&1 || {
    tail -n 20 "$work/install.log" >&2
    say "the install failed; the whole log is $work/install.log"
    exit 1
}
echo "qt6-base $qt_package_version, built in $((SECONDS - started)) s" >"$stamp"
rm -rf "$work"
say "Qt $qt_version for Windows installed in $prefix"
echo "$prefix"
