#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each one for a bounded time over
# a scratch copy of its seed corpus, so the seeds in the repository never change. Exits non-zero
# when a target finds a crash, a hang or a broken invariant; the failing input is kept under
# <build folder>/fuzz-findings/<target>/.
#
#   ORMELIN_FUZZ_SECONDS    run time per target (default 30)
#   ORMELIN_FUZZ_BUILD_DIR  build folder (default build/fuzz, the preset's)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${ORMELIN_FUZZ_SECONDS:-30}"
build="${ORMELIN_FUZZ_BUILD_DIR:-$root/build/fuzz}"

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Every folder tests/fuzz/corpus/<name> belongs to the target fuzz_<name>.
failed=()
for seeds in "$root"/tests/fuzz/corpus/*/; do
    name="$(basename "$seeds")"
    target="$build/bin/fuzz_$name"
    if [[ ! -x "$target" ]]; then
        echo "run_fuzzers: no target fuzz_$name for the corpus $seeds" >&2
        failed+=("fuzz_$name")
        continue
    fi
    corpus="$scratch/$name/corpus"
    artifacts="$scratch/$name/artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$seeds". "$corpus/"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$artifacts/")
    if [[ -f "$root/tests/fuzz/$name.dict" ]]; then
        options+=(-dict="$root/tests/fuzz/$name.dict")
    fi
    echo "run_fuzzers: fuzz_$name for ${seconds}s"
    if ! "$target" "${options[@]}" "$corpus" >"$scratch/$name/log" 2>&1; then
        findings="$build/fuzz-findings/fuzz_$name"
        mkdir -p "$findings"
        cp -R "$artifacts"/. "$findings/" 2>/dev/null || true
        cp "$scratch/$name/log" "$findings/log"
        tail -n 40 "$scratch/$name/log" >&2
        echo "run_fuzzers: fuzz_$name FAILED; input and log kept in $findings" >&2
        failed+=("fuzz_$name")
    else
        grep -E '^stat::number_of_executed_units|^Done ' "$scratch/$name/log" || true
    fi
done

if ((${#failed[@]} > 0)); then
    echo "run_fuzzers: failed: ${failed[*]}" >&2
    exit 1
fi
echo "run_fuzzers: all targets ran clean"
