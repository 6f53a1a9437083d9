#!/usr/bin/env bash
# Installs what is missing, builds and runs every suite: the native unit, UI and process tests,
# the same under AddressSanitizer and UBSan, the Windows unit suite under Wine, the fuzzers for a
# bounded time, and last Kivo.exe, Ormelin.exe and their installer under Wine. The programs for
# Windows need a static Qt for Windows: the first run on a machine builds it (about 20 minutes,
# scripts/build_qt_windows.sh) in the background while the Linux suites run, at the lowest
# priority so the timing of the end-to-end tests is not disturbed; later runs find it cached.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cd "$ROOT"

export QT_QPA_PLATFORM=offscreen
export WINEDEBUG=-all
jobs=$(nproc)

stage() { echo "== $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

mkdir -p build
qt_log="$ROOT/build/qt-windows.log"
# A process group of its own (job control), so that a failing suite ends the Qt build too. It
# stays in this session: with the kernel's per-session scheduling groups a new session would
# take half of the machine whatever its nice value.
set -m
nice -n 19 "$ROOT/scripts/build_qt_windows.sh" >"$ROOT/build/qt-windows.path" 2>"$qt_log" &
qt_build=$!
set +m
trap 'kill -- -"$qt_build" 2>/dev/null || true' EXIT

stage "native build and tests"
build_preset default
ctest --preset default -j "$jobs"

stage "sanitizer build and tests"
build_preset asan
# Qt and fontconfig keep caches for the life of the process; only our own leaks count.
LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --preset asan -j "$jobs"

stage "Windows unit suite under Wine"
build_preset windows-wine
ctest --preset windows-wine

stage "fuzzers"
"$ROOT/scripts/run_fuzzers.sh"

stage "Qt for Windows"
qt_status=0
wait "$qt_build" || qt_status=$?
trap - EXIT
cat "$qt_log"
if [ "$qt_status" -ne 0 ]; then
    echo "The Linux suites passed, but Qt for Windows could not be built (see above):" \
        "Kivo.exe, Ormelin.exe and the installer were not built or tested." >&2
    exit 1
fi
ORMELIN_QT_WINDOWS="$(tail -n 1 "$ROOT/build/qt-windows.path")"
export ORMELIN_QT_WINDOWS

stage "Kivo.exe, Ormelin.exe and the installer under Wine"
build_preset windows-gui
ctest --preset windows-gui

stage "done"
echo "All suites passed."
