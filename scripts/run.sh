#!/usr/bin/env bash
# Installs what is missing, builds, and opens the settings application Ormelin, which is what a
# parent does first. Without any display there is no window to open: Kivo, the monitor, then
# starts in the foreground instead.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}"
cd "$ROOT"
build_preset default
bin="$ROOT/build/default/bin"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): Ormelin, the settings"
    echo "application, needs one. Starting Kivo, the monitor, in the foreground instead."
    exec "$bin/Kivo"
fi

# An entry in the desktop's applications menu, so Ormelin can be found there next time.
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
# Exec quoting of desktop entries: \ " ` $ escaped inside the quotes, % doubled, then every
# backslash doubled once more as the file's own string escape.
exec_path=$(printf '%s' "$bin/Ormelin" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
cat >"$applications/Ormelin.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Ormelin
Comment=PCの利用時間制限を設定します
Exec="$exec_path"
Terminal=false
Categories=Settings;
ENTRY
exec "$bin/Ormelin"
