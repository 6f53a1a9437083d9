#!/usr/bin/env bash
# The system service as a real system runs it: the Debian package installed into a minimal
# Debian 12 that boots its own systemd (scripts/booted_debian.sh), inside a mount namespace of
# this script's own. The cached tree is never changed: the package goes into an overlay over it
# that is thrown away at the end. Checks that systemd starts ormelin.service by its unit, that
# the socket answers an ordinary user and refuses what it must, that the store is closed to that
# user, that systemd brings the service back when it is killed, and prints systemd's account of
# the unit's hardening. Then the installed Kivo runs as the child in a real logind session of type
# x11 on an Xvfb display inside the container, with no screen locker: at zero of a countdown with
# the lock action it asks logind to lock, nothing locks, and its cover must stand. Last, the
# child's account is protected: in a real x11 session of the child's the service starts Kivo
# through a transient unit running as the child, and again when the child ends it with the guard
# masked.
#
#   booted_service.sh <tree> <package.deb> <service_client>
#
# Needs root, systemd-nspawn (systemd-container) and nsenter.
set -euo pipefail
tree="$1"
deb="$2"
client="$3"

exec unshare --mount --propagation private bash -s "$tree" "$deb" "$client" <<'INSIDE'
set -euo pipefail
tree="$1"; deb="$2"; client="$3"
fail() { echo "booted_service: $*" >&2; exit 1; }

scratch="$(mktemp -d)"
mount -t tmpfs none "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay \
    -o "lowerdir=$tree,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
root="$scratch/root"
cp "$deb" "$root/tmp/ormelin.deb"
install -m 0755 "$client" "$root/usr/local/bin/service_client"
# Installed as apt would: the postinst finds no running systemd in the tree and starts nothing;
# the package's own link enables the unit for the boot.
chroot "$root" dpkg -i /tmp/ormelin.deb >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "the package did not install"; }

mkdir -p /run/systemd/nspawn
mount -t tmpfs none /run/systemd/nspawn
systemd-nspawn -q -D "$root" -b --register=no --keep-unit --private-network \
    >"$scratch/boot.log" 2>&1 </dev/null &
nspawn=$!
stop_container() {
    if [ -n "${init:-}" ]; then
        nsenter -t "$init" -a systemctl poweroff >/dev/null 2>&1 || true
    fi
    for _ in $(seq 60); do
        kill -0 "$nspawn" 2>/dev/null || return 0
        sleep 0.5
    done
    kill -9 "$nspawn" 2>/dev/null || true
}
trap stop_container EXIT

# The container's systemd is nspawn's child.
init=""
for _ in $(seq 100); do
    for child in $(pgrep -P "$nspawn" || true); do
        if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "systemd" ]; then
            init="$child"
        fi
    done
    [ -n "$init" ] && break
    sleep 0.2
done
[ -n "$init" ] || { cat "$scratch/boot.log" >&2; fail "the container's systemd did not start"; }
inside() { nsenter -t "$init" -a "$@"; }
# The manager answers once its own bus is up; then it says when the boot is done.
state=""
for _ in $(seq 240); do
    state="$(timeout 120 nsenter -t "$init" -a systemctl is-system-running --wait 2>&1 || true)"
    case "$state" in
        *"Failed to connect"*|*"not been booted"*|"") sleep 0.5 ;;
        *) break ;;
    esac
done
if [ "$state" != "running" ]; then
    inside systemctl --failed --no-pager >&2 || true
    fail "the booted system is $state"
fi

[ "$(inside systemctl is-active ormelin.service)" = "active" ] ||
    { inside journalctl -u ormelin.service --no-pager >&2; fail "ormelin.service is not active"; }
[ "$(inside stat -c '%a %U' /var/lib/ormelin)" = "700 root" ] || fail "the store is not root's 0700"
[ "$(inside stat -c '%a %U' /var/lib/ormelin-accounts)" = "711 root" ] ||
    fail "the copies' folder is not root's 0711"

as_child() { inside setpriv --reuid=1000 --regid=1000 --init-groups "$@"; }
if as_child ls /var/lib/ormelin >/dev/null 2>&1; then
    fail "an ordinary user can look into the store"
fi
said="$(as_child /usr/local/bin/service_client '{"version":1,"op":"whoami"}' \
    '{"version":1,"op":"status"}' '{"version":1,"op":"status","account":"0"}')"
expected='privileged: yes
{"version":1,"ok":true,"account":"1000","name":"child","administrator":false}
{"version":1,"ok":true,"account":"1000","protected":false}
{"version":1,"ok":false,"error":"forbidden","message":"only an administrator may ask about another account"}'
[ "$said" = "$expected" ] || { echo "$said" >&2; fail "the service's answers to an ordinary user"; }

# Killed, it is back within seconds (Restart=always), under a new process.
before="$(inside systemctl show -p MainPID --value ormelin.service)"
inside kill -9 "$before"
for _ in $(seq 50); do
    after="$(inside systemctl show -p MainPID --value ormelin.service)"
    if [ "$after" != "0" ] && [ "$after" != "$before" ] &&
        [ "$(inside systemctl is-active ormelin.service)" = "active" ]; then
        break
    fi
    sleep 0.2
done
[ "$(inside systemctl is-active ormelin.service)" = "active" ] && [ "$after" != "$before" ] ||
    fail "ormelin.service did not come back after it was killed"
as_child /usr/local/bin/service_client '{"op":"version"}' | grep -q '"protocol":1' ||
    fail "the service that came back does not answer"

# ---- The cover on a real logind
# An X server inside the container, as a unit of its own so that poweroff ends it.
inside systemd-run --quiet --unit=cover-display /usr/bin/Xvfb :7 -nolisten tcp \
    -screen 0 1024x768x24 >/dev/null
for _ in $(seq 100); do
    inside test -S /tmp/.X11-unix/X7 && break
    sleep 0.1
done
inside test -S /tmp/.X11-unix/X7 ||
    { inside journalctl -u cover-display --no-pager >&2; fail "Xvfb did not start"; }
# The child's own settings: a rule in force all day with the lock action and the shortest
# countdown.
inside setpriv --reuid=1000 --regid=1000 --init-groups mkdir -p /home/child/.local/share/Ormelin
inside setpriv --reuid=1000 --regid=1000 --init-groups \
    sh -c 'cat >/home/child/.local/share/Ormelin/Ormelin.json' <<'EOF'
{"countdown_seconds": 5, "lock_action": {"action_type": "lock"},
 "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00", "end_time": "24:00",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": true, "hol": true}}]}
EOF
# Kivo from the package, as the child, in a log-in session that logind opens through PAM.
inside systemd-run --quiet --unit=cover-kivo -p PAMName=login -p User=child \
    -E XDG_SESSION_TYPE=x11 -E XDG_SESSION_CLASS=user -E XDG_SEAT=seat0 -E DISPLAY=:7 \
    -E QT_QPA_PLATFORM=xcb /usr/lib/ormelin/Kivo >/dev/null
session=""
for _ in $(seq 100); do
    session="$(inside loginctl list-sessions --no-legend 2>/dev/null |
        awk '$3 == "child" {print $1}' | head -n 1)"
    [ -n "$session" ] && break
    sleep 0.1
done
[ -n "$session" ] ||
    { inside journalctl -u cover-kivo --no-pager >&2; fail "no log-in session for Kivo"; }
[ "$(inside loginctl show-session "$session" -p Type --value)" = "x11" ] ||
    fail "Kivo's session is not of type x11"
cover=""
for _ in $(seq 600); do
    cover="$(inside env DISPLAY=:7 xdotool search --onlyvisible --name '^Kivo 利用制限中$' \
        2>/dev/null | head -n 1 || true)"
    [ -n "$cover" ] && break
    sleep 0.1
done
# Kivo's lines are the session's, not the unit's: logind moved it into the session's scope.
# journald may file the last of them a moment after the cover shows.
unlocked="^The session could not be locked: the session still reports itself unlocked "
for _ in $(seq 30); do
    kivo_said="$(inside journalctl -t Kivo --no-pager -o cat 2>/dev/null || true)"
    grep -q "$unlocked" <<<"$kivo_said" && break
    sleep 0.1
done
[ -n "$cover" ] || { echo "$kivo_said" >&2; fail "Kivo's cover did not appear where nothing locks"; }
# No window manager runs there: Kivo itself spreads the cover over the whole screen.
inside env DISPLAY=:7 xdotool getwindowgeometry "$cover" | grep -q 'Geometry: 1024x768$' ||
    fail "the cover does not fill the screen"
[ "$(inside loginctl show-session "$session" -p LockedHint --value)" = "no" ] ||
    fail "the session locked, so the cover was not what held it"
grep -q "^Kivo started in log-in session $session\$" <<<"$kivo_said" ||
    { echo "$kivo_said" >&2; fail "Kivo did not run in the child's log-in session $session"; }
# logind took the lock request (a refused one reads otherwise), and nothing locked.
grep -q "$unlocked" <<<"$kivo_said" ||
    { echo "$kivo_said" >&2; fail "Kivo did not say that logind's lock did not take effect"; }
inside loginctl terminate-session "$session"
inside systemctl stop cover-display.service
echo "booted_service: in a real x11 session whose lock takes no effect, Kivo covers the screen"

# ---- The service keeps watch over a protected account's session
# The child's account protected by root; a real x11 session of the child's whose leader is no
# Kivo, with its display in the child's own service manager, as a desktop puts it there; and the
# per-user guard masked, as the child can do. The service must start Kivo there itself, through a
# transient unit running as the child, and again when the child ends it.
inside systemd-run --quiet --unit=watch-display /usr/bin/Xvfb :8 -nolisten tcp \
    -screen 0 1024x768x24 >/dev/null
for _ in $(seq 100); do
    inside test -S /tmp/.X11-unix/X8 && break
    sleep 0.1
done
inside /usr/local/bin/service_client '{"version":1,"op":"protect","account":"1000","settings":{"rules":[]},"password":"parent-secret"}' |
    grep -q '"protected":true' || fail "the child's account could not be protected"
inside systemd-run --quiet --unit=watch-session -p PAMName=login -p User=child \
    -E XDG_SESSION_TYPE=x11 -E XDG_SESSION_CLASS=user -E XDG_SEAT=seat0 -E DISPLAY=:8 \
    /usr/bin/sleep infinity >/dev/null
watched=""
for _ in $(seq 100); do
    watched="$(inside loginctl list-sessions --no-legend 2>/dev/null |
        awk '$3 == "child" {print $1}' | head -n 1)"
    [ -n "$watched" ] && inside test -S /run/user/1000/bus && break
    sleep 0.1
done
[ -n "$watched" ] || fail "no log-in session for the watched child"
as_child env XDG_RUNTIME_DIR=/run/user/1000 systemctl --user set-environment DISPLAY=:8
as_child env XDG_RUNTIME_DIR=/run/user/1000 systemctl --user mask --now kivo-guard.timer \
    >/dev/null 2>&1
# The service's own word on which Kivo is the session's.
the_one() {
    inside journalctl -u ormelin.service --no-pager -o cat 2>/dev/null |
        sed -n "s/^ormelin-service: Kivo \([0-9]*\) is the one of session $watched\$/\1/p" | tail -n 1
}
first=""
for _ in $(seq 900); do
    first="$(the_one)"
    [ -n "$first" ] && break
    sleep 0.1
done
[ -n "$first" ] || { inside journalctl -u ormelin.service --no-pager >&2; fail "the service started no Kivo in the child's session"; }
[ "$(inside stat -c %u "/proc/$first")" = "1000" ] || fail "Kivo $first does not run as the child"
inside cat "/proc/$first/cgroup" | grep -q "ormelin-kivo" ||
    { inside cat "/proc/$first/cgroup" >&2; fail "Kivo $first is not in a unit of its own"; }
inside kill -9 "$first"
again=""
for _ in $(seq 600); do
    again="$(the_one)"
    [ -n "$again" ] && [ "$again" != "$first" ] && break
    sleep 0.1
done
[ -n "$again" ] && [ "$again" != "$first" ] ||
    { inside journalctl -u ormelin.service --no-pager >&2; fail "Kivo was not started again after it was ended"; }
history="$(inside /usr/local/bin/service_client \
    '{"version":1,"op":"read","what":"history","account":"1000"}')"
grep -q '"kind":"gap","detail":"ended"' <<<"$history" ||
    { echo "$history" >&2; fail "the time without a Kivo is not in the child's history"; }
inside loginctl terminate-session "$watched"
inside systemctl stop watch-display.service
echo "booted_service: in a real x11 session of a protected account, the service starts Kivo as the child and again when it is ended"

echo "booted_service: systemd-analyze security ormelin.service:"
inside systemd-analyze security --no-pager ormelin.service | tail -n 1
echo "booted_service: ormelin.service started by systemd, answers an ordinary user, refuses what it must and comes back when killed"
INSIDE
