#!/usr/bin/env bash
# Installs what is missing, builds and runs every suite: the native unit, UI and process tests,
# the Debian package (installed, run and purged), the system service and Kivo's cover in a booted
# Debian 12, the same under AddressSanitizer and UBSan, the Windows unit suite under Wine, the
# fuzzers for a bounded time, and Kivo.exe, Ormelin.exe and their installer under Wine.
#
# The Windows programs need a static Qt for Windows, which takes about half an hour to build
# (scripts/build_qt_windows.sh). Their stage runs when that Qt is already built on this machine,
# or when ORMELIN_WINDOWS_PROGRAMS=1 asks for it (the Qt build included); otherwise it says how to
# run it and is left out.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cd "$ROOT"

export QT_QPA_PLATFORM=offscreen
export WINEDEBUG=-all
jobs=$(nproc)

stage() { echo "== $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

stage "native build and tests"
build_preset default
ctest --preset default -j "$jobs"

stage "Debian package: built, checked, installed, run and purged"
"$ROOT/scripts/package_test.sh"

stage "the system service and Kivo's cover on a booted Debian 12"
if [ "$(id -u)" -eq 0 ]; then
    # The tree is made once (about two minutes) and kept beside Qt for Windows in the cache.
    tree="$("$ROOT/scripts/booted_debian.sh")"
    debs=("$ROOT"/build/default/package/ormelin_*.deb)
    "$ROOT/tests/e2e/booted_service.sh" "$tree" "${debs[0]}" "$ROOT/build/default/bin/service_client"
else
    echo "Left out: booting a Debian in a container needs root."
fi
prune_build default

stage "sanitizer build and tests"
build_preset asan
# Qt and fontconfig keep caches for the life of the process; only our own leaks count.
LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --preset asan -j "$jobs"
prune_build asan

stage "Windows unit suite under Wine"
build_preset windows-wine
ctest --preset windows-wine
prune_build windows-wine

stage "fuzzers"
"$ROOT/scripts/run_fuzzers.sh"
prune_build fuzz

stage "Kivo.exe, Ormelin.exe and the installer under Wine"
if ORMELIN_QT_WINDOWS="$("$ROOT/scripts/build_qt_windows.sh" --cached 2>/dev/null)" ||
    [ "${ORMELIN_WINDOWS_PROGRAMS:-}" = "1" ]; then
    if [ -z "${ORMELIN_QT_WINDOWS:-}" ]; then
        if ! ORMELIN_QT_WINDOWS="$("$ROOT/scripts/build_qt_windows.sh")"; then
            echo "The other suites passed, but Qt for Windows could not be built (see above):" \
                "Kivo.exe, Ormelin.exe and the installer were not built or tested." >&2
            exit 1
        fi
    fi
    export ORMELIN_QT_WINDOWS
    build_preset windows-gui
    ctest --preset windows-gui
    prune_build windows-gui
else
    echo "Left out: Qt for Windows is not built on this machine. Run" \
        "./scripts/build_qt_windows.sh once (about half an hour), or" \
        "ORMELIN_WINDOWS_PROGRAMS=1 ./scripts/test.sh, to build and test them too."
fi

stage "done"
echo "All suites passed."
