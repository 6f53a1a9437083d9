#!/usr/bin/env bash
# Measures the cost of one monitor check, Kivo's start-up time and its resident memory.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" libbenchmark-dev valgrind
cd "$ROOT"
build_preset default

"$ROOT/build/default/bin/check_bench" --benchmark_min_time=0.2
"$ROOT/build/default/bin/holiday_bench" --benchmark_min_time=0.2

# Instructions per operation, counted by callgrind over 20 repeats of each.
for what in check load csv settings; do
    collected=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null \
        "$ROOT/build/default/bin/holiday_bench" --instructions="$what" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    echo "Instructions per $what (20 rules, the Cabinet Office holiday file): $((collected / 20))"
done

data="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$data"' EXIT
start=$(date +%s%N)
LOCALAPPDATA="$data" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
    "$ROOT/build/default/bin/Kivo" >"$data/out.txt" 2>/dev/null &
pid=$!
until grep -q "Kivo data folder" "$data/out.txt" 2>/dev/null; do sleep 0.01; done
ready=$(date +%s%N)
sleep 3
echo "Kivo start-up until its first output: $(( (ready - start) / 1000000 )) ms"
echo "Kivo resident memory after 3 s: $(awk '/VmRSS/ {print $2 " " $3}' "/proc/$pid/status")"
