#!/usr/bin/env bash
# The service's processor time while it keeps watch over two protected sessions, each with a
# live Kivo (the stand-in, which claims and beats as Kivo does), scaled to an hour. The goal is
# under one second an hour: the service looks at the sessions every 15 s and answers a beat of
# each Kivo every 10 s, and does nothing else. Runs as root in a mount namespace of its own, with
# empty file systems over /var/lib and /run and a stand-in logind on a bus of its own.
# Usage: bench/service_watch_cpu.sh BIN [SECONDS]   (BIN: the folder of ormelin-service)
set -euo pipefail
bin="$1"
seconds="${2:-120}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "The service's watch benchmark needs root (the service runs as root); skipped."
    exit 0
fi
exec unshare --mount --propagation private bash -s "$bin" "$seconds" "$root" <<'INNER'
set -euo pipefail
bin="$1" seconds="$2" root="$3"
mount -t tmpfs none /var/lib && mount -t tmpfs none /run
work="$(mktemp -d)"
chmod 0755 "$work"
cp "$bin/ormelin-service" "$work/"
cp "$bin/kivo_stand_in" "$work/Kivo"
chmod 0755 "$work/ormelin-service" "$work/Kivo"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" & pids+=($!)
until [ -S "$work/bus" ]; do sleep 0.01; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
cat >"$work/sessions.json" <<JSON
{"sessions": [
  {"id": "c1", "uid": 65534, "user": "nobody", "type": "x11", "display": ":91"},
  {"id": "c2", "uid": 65533, "user": "second", "type": "x11", "display": ":92"}]}
JSON
/usr/bin/python3 "$root/tests/e2e/fake_logind.py" --sessions "$work/sessions.json" >/dev/null & pids+=($!)
"$work/ormelin-service" >"$work/service.log" & service=$!; pids+=($service)
until [ -S /run/ormelin/service.sock ]; do sleep 0.01; done
for account in 65534 65533; do
    printf '{"version":1,"op":"protect","account":"%s","settings":{"rules":[]},"password":"x"}\n' \
        "$account" | /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect("/run/ormelin/service.sock")
s.sendall(sys.stdin.buffer.read()); s.recv(65536)'
    setpriv --reuid="$account" --regid="$account" --clear-groups -- "$work/Kivo" >/dev/null &
    pids+=($!)
done
until [ "$(grep -c 'is the one of session' "$work/service.log")" -ge 2 ]; do sleep 0.1; done
ticks() { awk '{print $14 + $15}' "/proc/$service/stat"; }
before=$(ticks)
sleep "$seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)
awk -v used="$((after - before))" -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "ormelin-service processor time keeping watch over 2 sessions: %.2f s per hour (%d ticks in %d s)\n",
        used / hz * 3600 / s, used, s }'
INNER
