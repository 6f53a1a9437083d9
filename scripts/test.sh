#!/usr/bin/env bash
# Installs what is missing, builds and runs every suite: the native unit, UI and process tests,
# the same under AddressSanitizer and UBSan, the Windows build under Wine, and the fuzzers for
# a bounded time.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cd "$ROOT"

export QT_QPA_PLATFORM=offscreen
export WINEDEBUG=-all
jobs=$(nproc)

echo "== native build and tests"
build_preset default
ctest --preset default -j "$jobs"

echo "== sanitizer build and tests"
build_preset asan
# Qt and fontconfig keep caches for the life of the process; only our own leaks count.
LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --preset asan -j "$jobs"

echo "== Windows build under Wine"
build_preset windows-wine
ctest --preset windows-wine

echo "== fuzzers"
"$ROOT/scripts/run_fuzzers.sh"

echo "All suites passed."
