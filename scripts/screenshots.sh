#!/usr/bin/env bash
# Pictures for the README, rendered by the real programs on an Xvfb display with Japanese fonts:
# Kivo's countdown window, its open administrator menu, its password prompt and an advance notice,
# the four tabs of Ormelin's main window and its history window, Kivo's open menu in a tray, and
# the password prompt and the administrator menu that its "時間を延長する..." opens, and the cover
# that Kivo puts over the screen where nothing locks the PC.
# Ormelin's tabs and buttons are pressed through the accessibility bus, as a screen reader would.
# Usage: scripts/screenshots.sh [path to Kivo] [path to Ormelin]
#        (default: build/default/bin/Kivo and build/default/bin/Ormelin)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

KIVO="${1:-$ROOT/build/default/bin/Kivo}"
ORMELIN="${2:-$(dirname "$KIVO")/Ormelin}"
install_missing xvfb xauth xdotool imagemagick faketime fonts-noto-cjk fonts-noto-color-emoji \
    dbus-daemon at-spi2-core python3-pyatspi trayer

if [ "${SCREENSHOT_ON_DISPLAY:-}" != "1" ]; then
    SCREENSHOT_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
        "${BASH_SOURCE[0]}" "$KIVO" "$ORMELIN"
fi

data="$(mktemp -d)"
kivo=""
ormelin=""
bus=""
accessibility=""
tray=""
logind=""
cleanup() {
    for process in "$ormelin" "$kivo" "$tray" "$logind" "$accessibility" "$bus"; do
        if [ -n "$process" ]; then
            kill "$process" 2>/dev/null || true
        fi
    done
    rm -rf "$data"
}
trap cleanup EXIT

# Ends the Kivo that faketime started, and faketime: faketime waits for its child and does not
# pass a signal on, and a Kivo left running would keep the next one from starting.
stop_faked_kivo() {
    pkill -P "$kivo" 2>/dev/null || true
    kill "$kivo" 2>/dev/null || true
    wait "$kivo" 2>/dev/null || true
    kivo=""
}

# The id of the visible window whose whole title is $1, waiting up to ten seconds for it.
wait_for_window() {
    local window=""
    for _ in $(seq 100); do
        window="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
        if [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# ---- Kivo: the countdown window and the administrator menu
mkdir -p "$data/kivo/Ormelin"
# A rule in force all day with a long countdown, so the window stays up for the pictures.
cat >"$data/kivo/Ormelin/Ormelin.json" <<'EOF'
{"countdown_seconds": 300, "lock_action": {"action_type": "lock"},
 "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00", "end_time": "24:00",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": true, "hol": true}}]}
EOF

LOCALAPPDATA="$data/kivo" QT_QPA_PLATFORM=xcb "$KIVO" >/dev/null &
kivo=$!

if ! window="$(wait_for_window '^制限時間到達$')"; then
    echo "The countdown window did not appear." >&2
    exit 1
fi
sleep 1
import -window "$window" "$ROOT/docs/countdown.png"

# No password is set, so Return on the focused "管理者メニュー" opens the menu at once.
xdotool mousemove --window "$window" 250 20
xdotool key Return
sleep 1
window="$(xdotool search --onlyvisible --name '^制限時間到達$' | head -n 1)"
import -window "$window" "$ROOT/docs/admin_menu.png"
kill "$kivo"
wait "$kivo" 2>/dev/null || true
kivo=""

# With a password ("pw"), Return on "管理者メニュー" opens the password prompt over the countdown,
# which shows the seconds left while the number runs on under it.
mkdir -p "$data/kivo/config/Ormelin"
digest="$(printf '%s' pw | sha256sum | cut -d' ' -f1)"
cat >"$data/kivo/config/Ormelin/registry.json" <<EOF
{"keys": [{"key": "Software\\\\KivoApp", "values": [{"name": "PasswordHash", "type": "REG_SZ",
  "data": "$digest"}]}]}
EOF
LOCALAPPDATA="$data/kivo" APPDATA="$data/kivo/config" QT_QPA_PLATFORM=xcb "$KIVO" >/dev/null &
kivo=$!
if ! window="$(wait_for_window '^制限時間到達$')"; then
    echo "The countdown window did not appear." >&2
    exit 1
fi
sleep 1
xdotool mousemove --window "$window" 250 20
xdotool key Return
if ! wait_for_window '^パスワード認証$' >/dev/null; then
    echo "The password prompt did not appear." >&2
    exit 1
fi
sleep 2
# The countdown window with the prompt over it: that part of the screen.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$ROOT/docs/password_prompt.png"
kill "$kivo"
wait "$kivo" 2>/dev/null || true
kivo=""
echo "Wrote docs/countdown.png, docs/admin_menu.png and docs/password_prompt.png"

# ---- Kivo: an advance notice, five minutes before a rule (its clock moved by libfaketime)
mkdir -p "$data/notice/Ormelin"
cat >"$data/notice/Ormelin/Ormelin.json" <<'EOF'
{"countdown_seconds": 300, "rules": [{"id": 1, "name": "夜", "active": true,
  "start_time": "23:00", "end_time": "23:30", "days": {"fri": true}}]}
EOF
LOCALAPPDATA="$data/notice" QT_QPA_PLATFORM=xcb FAKETIME_DONT_FAKE_MONOTONIC=1 \
    faketime -f "@2027-01-08 22:55:10" "$KIVO" >/dev/null &
kivo=$!
if ! window="$(wait_for_window '^Kivo お知らせ$')"; then
    echo "The notice did not appear." >&2
    exit 1
fi
sleep 1
import -window "$window" "$ROOT/docs/notice.png"
stop_faked_kivo
echo "Wrote docs/notice.png"

# ---- Ormelin: its four tabs
# A session bus of our own with the accessibility bus on it; Qt publishes its widgets there.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$data/bus" >/dev/null 2>&1 &
bus=$!
for _ in $(seq 100); do
    [ -S "$data/bus" ] && break
    sleep 0.1
done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$data/bus"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
accessibility=$!

# A family's settings: school nights and weekend nights that run past midnight, homework time,
# a daily budget, and the Cabinet Office holiday file in the data folder.
mkdir -p "$data/ormelin/Ormelin" "$data/ormelin/config"
cp "$ROOT/tests/fixtures/syukujitsu-cp932.csv" "$data/ormelin/Ormelin/syukujitsu.csv"
holiday_file="$data/ormelin/Ormelin/syukujitsu.csv"
cat >"$data/ormelin/Ormelin/Ormelin.json" <<EOF
{"auto_start": true, "holiday_file": "$holiday_file", "countdown_seconds": 30,
 "login_grace_enabled": true, "login_grace_seconds": 60,
 "available_time": {"enabled": true, "minutes_by_day": {"sun": 180, "mon": 90, "tue": 90,
   "wed": 60, "thu": 90, "fri": 120, "sat": 180, "hol": 150}},
 "lock_action": {"action_type": "lock", "custom_target": "", "custom_arguments": ""},
 "rules": [
  {"id": 1, "name": "平日の夜", "active": true, "start_time": "21:30", "end_time": "06:30",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": false,
   "sat": false, "hol": false}},
  {"id": 2, "name": "週末の深夜", "active": true, "start_time": "23:00", "end_time": "07:00",
   "days": {"sun": false, "mon": false, "tue": false, "wed": false, "thu": false, "fri": true,
   "sat": true, "hol": true}},
  {"id": 3, "name": "宿題の時間", "active": true, "start_time": "16:00", "end_time": "18:00",
   "days": {"sun": false, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": false, "hol": false}},
  {"id": 4, "name": "夕食", "active": false, "start_time": "18:30", "end_time": "19:30",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": true, "hol": true}}]}
EOF

# A week of Kivo's history up to now: evenings of use, a night rule's countdown and lock, a
# temporary permission, one evening when Kivo was ended for 38 minutes, and one when the PC's
# clock was set two hours ahead.
HISTORY="$data/ormelin/Ormelin/Ormelin_history.json" /usr/bin/python3 - <<'PY'
import datetime, json, os
now = datetime.datetime.now().replace(microsecond=0)
days = {}
used = [95, 130, 62, 188, 75, 121, 40]
for back in range(6, -1, -1):
    day = (now - datetime.timedelta(days=back)).date()
    at = lambda h, m: f"{day.isoformat()}T{h:02d}:{m:02d}:00"
    events = []
    if back == 2:
        events.append({"at": at(19, 2), "kind": "gap", "until": at(19, 40)})
    if back == 4:
        events.append({"at": at(20, 0), "kind": "clock_moved", "detail": "ahead",
                       "until": at(22, 0)})
    if back in (1, 3, 5):
        events += [{"at": at(21, 30), "kind": "countdown", "detail": "rule"},
                   {"at": at(21, 30), "kind": "lock", "detail": "lock", "outcome": "ok"}]
    if back == 3:
        events.append({"at": at(20, 10), "kind": "countdown", "detail": "available_time"})
        events.append({"at": at(20, 11), "kind": "permission", "detail": "timed",
                       "until": at(20, 41)})
    events.sort(key=lambda e: e["at"])
    days[day.isoformat()] = {"used_seconds": used[6 - back] * 60, "events": events}
beat = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)
history = {"version": 2,
           "heartbeat": {"at": beat.isoformat() + "Z", "boot": "b", "session": "s",
                         "ended": False},
           "days": days}
with open(os.environ["HISTORY"], "w") as f:
    json.dump(history, f, ensure_ascii=False, indent=2)
PY

LOCALAPPDATA="$data/ormelin" APPDATA="$data/ormelin/config" QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$ORMELIN" >"$data/ormelin.txt" 2>&1 &
ormelin=$!
if ! window="$(wait_for_window '^Ormelin（Ver 1\.6）$')"; then
    echo "Ormelin's main window did not appear:" >&2
    cat "$data/ormelin.txt" >&2
    exit 1
fi
sleep 2

driver="$ROOT/tests/e2e/atspi_driver.py"
tabs=(basic:基本設定 rules:制限ルール設定 holiday:祝日設定 about:バージョン情報)
for entry in "${tabs[@]}"; do
    name="${entry%%:*}"
    tab="${entry#*:}"
    if [ "$name" != basic ]; then
        # A page tab's action selects it; should the bus not answer, the keyboard moves on.
        if ! /usr/bin/python3 "$driver" Ormelin press "$tab" >/dev/null; then
            echo "Could not press the tab $tab through the accessibility bus; using Ctrl+Tab." >&2
            xdotool windowfocus --sync "$window" key ctrl+Tab
        fi
        sleep 1
    fi
    import -window "$window" "$ROOT/docs/ormelin_$name.png"
done
echo "Wrote docs/ormelin_basic.png, docs/ormelin_rules.png, docs/ormelin_holiday.png and" \
    "docs/ormelin_about.png"

# ---- Ormelin: the history window, opened from the basic tab
/usr/bin/python3 "$driver" Ormelin press 基本設定 >/dev/null
sleep 1
if ! /usr/bin/python3 "$driver" Ormelin press 利用履歴 >/dev/null ||
    ! history_window="$(wait_for_window '^利用履歴$')"; then
    echo "The history window did not appear:" >&2
    cat "$data/ormelin.txt" >&2
    exit 1
fi
sleep 1
import -window "$history_window" "$ROOT/docs/history.png"
echo "Wrote docs/history.png"

# ---- Kivo in a tray: its open menu
kill "$ormelin"
wait "$ormelin" 2>/dev/null || true
ormelin=""
# A panel with an XEmbed tray at the top right, and Kivo on Friday 8 January 2027 at 20:00 with
# three hours of the budget left, the night rule at 22:00 and a temporary permission until 21:30.
trayer --edge top --align right --widthtype request --height 24 --transparent false \
    >/dev/null 2>&1 &
tray=$!
if ! wait_for_window '^panel$' >/dev/null; then
    echo "The tray did not appear." >&2
    exit 1
fi
mkdir -p "$data/tray/Ormelin"
cat >"$data/tray/Ormelin/Ormelin.json" <<'EOF'
{"available_time": {"enabled": true, "minutes_by_day": {"fri": 180}},
 "rules": [{"id": 1, "name": "夜", "active": true, "start_time": "22:00", "end_time": "05:00",
   "days": {"fri": true}}]}
EOF
printf '{\r\n  "version": 1,\r\n  "mode": "timed",\r\n  "until": "2027-01-08T21:30:00"\r\n}' \
    >"$data/tray/Ormelin/Ormelin_admin_override.json"
# The password "pw", for the prompt that "時間を延長する..." opens.
mkdir -p "$data/tray/config/Ormelin"
cp "$data/kivo/config/Ormelin/registry.json" "$data/tray/config/Ormelin/registry.json"
LOCALAPPDATA="$data/tray" APPDATA="$data/tray/config" QT_QPA_PLATFORM=xcb \
    faketime -f "@2027-01-08 20:00:00" "$KIVO" >/dev/null 2>&1 &
kivo=$!
icon=""
for _ in $(seq 150); do
    icon="$(xdotool search --onlyvisible --classname '^Kivo$' 2>/dev/null | head -n 1 || true)"
    [ -n "$icon" ] && break
    sleep 0.1
done
if [ -z "$icon" ]; then
    echo "Kivo's icon did not appear in the tray." >&2
    exit 1
fi
xdotool mousemove --window "$icon" 11 11 click 1
sleep 1
# The top right corner of the screen: the panel with the icon and the menu under it.
import -window root -crop 300x140+980+0 +repage "$ROOT/docs/tray_menu.png"
echo "Wrote docs/tray_menu.png"

# ---- Kivo: "時間を延長する..." in the tray's menu, the password prompt on its own and, after the
# password, the administrator menu in a window of its own; side by side in one picture.
# The only entry that can be chosen is the one Down reaches.
xdotool key Down Return
if ! prompt="$(wait_for_window '^パスワード認証$')"; then
    echo "The password prompt did not appear." >&2
    exit 1
fi
sleep 1
import -window "$prompt" "$data/more_time_prompt.png"
xdotool type --delay 20 pw
xdotool key Return
if ! menu="$(wait_for_window '^管理者メニュー$')"; then
    echo "The administrator menu did not appear." >&2
    exit 1
fi
sleep 1
import -window "$menu" "$data/more_time_menu.png"
convert "$data/more_time_prompt.png" -size 24x1 xc:white "$data/more_time_menu.png" \
    -background white -gravity center +append "$ROOT/docs/more_time.png"
stop_faked_kivo
echo "Wrote docs/more_time.png"

# ---- Kivo: the cover where the PC cannot be locked, with its administrator menu open
kill "$tray"
wait "$tray" 2>/dev/null || true
tray=""
# A logind that takes the lock request and locks nothing, as on a desktop without a screen locker,
# on our bus standing for the system bus; nothing answers for a screen saver. Kivo then covers the
# screen at zero of a short countdown, on a Friday evening inside a rule that ends at 23:00.
export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
/usr/bin/python3 "$ROOT/tests/e2e/fake_logind.py" >"$data/logind.txt" 2>&1 &
logind=$!
for _ in $(seq 100); do
    grep -q '^ready$' "$data/logind.txt" && break
    sleep 0.1
done
mkdir -p "$data/cover/Ormelin"
cat >"$data/cover/Ormelin/Ormelin.json" <<'EOF'
{"countdown_seconds": 5, "lock_action": {"action_type": "lock"},
 "rules": [{"id": 1, "name": "夜", "active": true, "start_time": "21:00", "end_time": "23:00",
   "days": {"fri": true}}]}
EOF
LOCALAPPDATA="$data/cover" APPDATA="$data/cover/config" QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
    faketime -f "@2027-01-08 21:30:00" "$KIVO" >"$data/cover.txt" 2>&1 &
kivo=$!
# The countdown's five seconds come first.
if ! cover="$(wait_for_window '^Kivo 利用制限中$')" &&
    ! cover="$(wait_for_window '^Kivo 利用制限中$')"; then
    echo "The cover did not appear:" >&2
    cat "$data/cover.txt" "$data/logind.txt" >&2
    exit 1
fi
sleep 1
# No password is set: the button opens the menu on the cover at once.
if ! /usr/bin/python3 "$driver" Kivo press 管理者メニュー >/dev/null; then
    echo "Could not press 管理者メニュー on the cover." >&2
    exit 1
fi
sleep 1
import -window "$cover" "$ROOT/docs/cover.png"
stop_faked_kivo
echo "Wrote docs/cover.png"
