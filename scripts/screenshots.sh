#!/usr/bin/env bash
# Pictures of Kivo's countdown window and of its open administrator menu for the README,
# rendered by the real Kivo on an Xvfb display with Japanese fonts.
# Usage: scripts/screenshots.sh [path to Kivo]   (default: build/default/bin/Kivo)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

KIVO="${1:-$ROOT/build/default/bin/Kivo}"
install_missing xvfb xauth xdotool imagemagick fonts-noto-cjk

if [ "${SCREENSHOT_ON_DISPLAY:-}" != "1" ]; then
    SCREENSHOT_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        "${BASH_SOURCE[0]}" "$KIVO"
fi

data="$(mktemp -d)"
trap 'kill "$kivo" 2>/dev/null || true; rm -rf "$data"' EXIT
mkdir -p "$data/Ormelin"
# A rule in force all day with a long countdown, so the window stays up for the pictures.
cat >"$data/Ormelin/Ormelin.json" <<'EOF'
{"countdown_seconds": 300, "lock_action": {"action_type": "lock"},
 "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00", "end_time": "24:00",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": true, "hol": true}}]}
EOF

LOCALAPPDATA="$data" QT_QPA_PLATFORM=xcb "$KIVO" >/dev/null &
kivo=$!

window=""
for _ in $(seq 100); do
    window="$(xdotool search --onlyvisible --name '^制限時間到達$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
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
echo "Wrote docs/countdown.png and docs/admin_menu.png"
