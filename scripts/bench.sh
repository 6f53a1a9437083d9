#!/usr/bin/env bash
# Measures the cost of one monitor check, a round trip on the system service's channel, one
# unlock of a protected account and the service's private dirty memory, Kivo's start-up time, its
# resident memory and its private dirty memory with its icon in a tray, the settings
# application's start-up until its window is shown (against a bare Qt window) and its rebuild of
# the main window after a save with 200 rules. The windowed parts run on an Xvfb display of their
# own.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}" libbenchmark-dev valgrind xvfb xauth libx11-dev xdotool \
    trayer

if [ "${BENCH_ON_DISPLAY:-}" != "1" ]; then
    BENCH_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
        "${BASH_SOURCE[0]}" "$@"
fi

cd "$ROOT"
build_preset default
bin="$ROOT/build/default/bin"

"$bin/check_bench" --benchmark_min_time=0.2
"$bin/holiday_bench" --benchmark_min_time=0.2

# Instructions per operation, counted by callgrind over 20 repeats of each.
for what in check protected-check load csv settings; do
    collected=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null \
        "$bin/holiday_bench" --instructions="$what" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    echo "Instructions per $what (20 rules, the Cabinet Office holiday file): $((collected / 20))"
done

# The system service: a round trip on its channel, one unlock of a protected account (the slow
# password check, in milliseconds), and its private dirty memory (the goal is at
# most 2 MB) after the round trips. It runs as root in a mount namespace of its own, with empty
# file systems over /var/lib and /run, so that the machine's own store is never touched.
if [ "$(id -u)" -eq 0 ]; then
    unshare --mount --propagation private bash -c '
        mount -t tmpfs none /var/lib && mount -t tmpfs none /run
        "$1/ormelin-service" >/dev/null &
        service=$!
        until [ -S /run/ormelin/service.sock ]; do sleep 0.01; done
        "$1/service_bench" --benchmark_min_time=0.2
        echo "ormelin-service private dirty memory: $(awk "/^Private_Dirty/ {print \$2 \" kB\"}" /proc/$service/smaps_rollup)"
        kill "$service"
        wait "$service" || true' bash "$bin"
else
    echo "The service's benchmarks need root (the service runs as root); skipped."
fi
# The service's processor time an hour while it keeps watch over two protected sessions.
"$ROOT/bench/service_watch_cpu.sh" "$bin" 120

data="$(mktemp -d)"
ormelin_data="$(mktemp -d)"
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
    fi
    rm -rf "$data" "$ormelin_data"
}
trap cleanup EXIT
start=$(date +%s%N)
LOCALAPPDATA="$data" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$bin/Kivo" >"$data/out.txt" 2>/dev/null &
pid=$!
until grep -q "Kivo data folder" "$data/out.txt" 2>/dev/null; do sleep 0.01; done
ready=$(date +%s%N)
sleep 3
echo "Kivo start-up until its first output: $(( (ready - start) / 1000000 )) ms"
echo "Kivo resident memory after 3 s: $(awk '/VmRSS/ {print $2 " " $3}' "/proc/$pid/status")"
kill "$pid" 2>/dev/null || true
pid=""

# Kivo's private dirty memory (the pages that are Kivo's own, not shared with other programs)
# with its icon in a tray, an XEmbed tray of trayer's on this display, beside the same Kivo
# without a tray. The goal is at most 4 MB with the icon.
kivo_private_dirty() {
    local with_tray="$1" tray="" dirty
    rm -rf "$data/Ormelin"
    mkdir -p "$data/Ormelin"
    echo '{"available_time": {"enabled": true}}' >"$data/Ormelin/Ormelin.json"
    if [ "$with_tray" = yes ]; then
        trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
        tray=$!
        sleep 1
    fi
    LOCALAPPDATA="$data" QT_QPA_PLATFORM=xcb "$bin/Kivo" >/dev/null 2>&1 &
    pid=$!
    if [ "$with_tray" = yes ]; then
        for _ in $(seq 150); do
            xdotool search --onlyvisible --classname '^Kivo$' >/dev/null 2>&1 && break
            sleep 0.1
        done
    fi
    # A few checks, so the memory is that of a Kivo at work.
    sleep 12
    dirty=$(awk '/^Private_Dirty/ {print $2}' "/proc/$pid/smaps_rollup")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    if [ -n "$tray" ]; then
        kill "$tray" 2>/dev/null || true
        wait "$tray" 2>/dev/null || true
    fi
    echo "$dirty"
}
without_tray=$(kivo_private_dirty no)
with_tray=$(kivo_private_dirty yes)
echo "Kivo private dirty memory on X11: ${with_tray} kB with its icon in a tray" \
    "(goal: at most 4096 kB), ${without_tray} kB without a tray"

# Ormelin from its start until its main window is on the display, with twenty rules and the
# Cabinet Office holiday file, taking turns with a bare Qt window started the same way. Only one
# Ormelin may run on a machine: the measurement stops with a message while another one is open.
mkdir -p "$ormelin_data/Ormelin" "$ormelin_data/config"
sed "s|@HOLIDAY_FILE@|$ROOT/tests/fixtures/syukujitsu-cp932.csv|" "$ROOT/bench/ormelin_20_rules.json" \
    >"$ormelin_data/Ormelin/Ormelin.json"
echo "Start-up until the main window is shown (Xvfb, 20 rules for Ormelin):"
LOCALAPPDATA="$ormelin_data" APPDATA="$ormelin_data/config" QT_QPA_PLATFORM=xcb \
    "$bin/window_start_bench" --runs 15 \
    "Qt bare window" "$bin/bare_window" -- "Ormelin（Ver 1.6）" "$bin/Ormelin"

# The rebuild of Ormelin's main window after a save, 200 rules, on the same display; then its
# instructions, which do not depend on how busy the machine is.
QT_QPA_PLATFORM=xcb "$bin/ormelin_rebuild_bench"
counted=$(QT_QPA_PLATFORM=xcb valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file=/dev/null "$bin/ormelin_rebuild_bench" --callgrind 2>&1)
# The largest count is the bench's own; a helper the toolkit forks reports a count of its own.
collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$counted" | sort -n | tail -n 1)
rebuilds=$(sed -n 's/^counted rebuilds: \([0-9]*\)$/\1/p' <<<"$counted")
echo "Instructions per rebuild after a save (200 rules): $((collected / rebuilds))"

# The history window with 35 days of history, on the same display.
QT_QPA_PLATFORM=xcb "$bin/history_window_bench"

# Kivo.exe and Ormelin.exe under Wine, when the windows-gui build is there: from the start of
# "wine Kivo.exe" until its countdown window is mapped (a rule in force all day), and the same
# for Ormelin.exe's main window, in a Wine prefix that has been started once before.
windows_bin="$ROOT/build/windows-gui/bin"
if [ -f "$windows_bin/Kivo.exe" ] && [ -f "$windows_bin/Ormelin.exe" ]; then
    install_missing wine wine64
    wine_data="$(mktemp -d)"
    export WINEPREFIX="$wine_data/prefix" WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    unset LOCALAPPDATA APPDATA
    wineboot --init >/dev/null 2>&1
    wineserver -w
    local_app_data="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")"
    mkdir -p "$local_app_data/Ormelin"
    cat >"$local_app_data/Ormelin/Ormelin.json" <<'JSON'
{"countdown_seconds": 300, "lock_action": {"action_type": "lock"},
 "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00", "end_time": "24:00",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": true, "hol": true}}]}
JSON
    echo "Windows programs under Wine, from the start until the window is shown:"
    "$bin/window_start_bench" --runs 10 --timeout-ms 60000 \
        "制限時間到達" wine "$windows_bin/Kivo.exe" -- \
        "Ormelin（Ver 1.6）" wine "$windows_bin/Ormelin.exe"
    wineserver -k || true
    rm -rf "$wine_data"
fi
