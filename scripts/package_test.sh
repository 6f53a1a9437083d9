#!/usr/bin/env bash
# Builds the Debian package from build/default, checks it with desktop-file-validate, appstreamcli
# and lintian (pedantic; the programs must carry Debian's hardening), installs it with apt, checks
# the guard's user units and the system service's unit with systemd-analyze, lets the installed Ormelin open its window and
# start the installed Kivo with a save, removes it (the service's store stays) and purges it, and
# checks that none of its files is left and that the desktop skips the autostart entry the save
# wrote.
# Where the package is already installed on this machine, it is left alone and only built and
# checked. Runs as root (or with sudo at hand), after build/default is built.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$ROOT/build/default"
generated="$build/packaging/linux/generated"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

rm -rf "$build/package"
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
debs=("$build"/package/ormelin_*.deb)
deb="${debs[0]}"
echo "Built $deb"

desktop-file-validate "$ROOT/packaging/linux/ormelin.desktop"
appstreamcli validate --no-net --pedantic "$generated"/*.metainfo.xml
# Errors fail, and so does any program built without the distribution's hardening (a stack guard,
# checked string functions, a read-only relocation table bound at start); the other remarks are
# printed for the reader.
lintian_said=$(mktemp)
lintian --pedantic -I --fail-on error "$deb" | tee "$lintian_said"
if grep -q ' hardening-' "$lintian_said"; then
    rm -f "$lintian_said"
    echo "The programs are not built with the distribution's hardening flags (see above)." >&2
    exit 1
fi
rm -f "$lintian_said"

if dpkg-query -W -f='${Status}' ormelin 2>/dev/null | grep -q "install ok installed"; then
    echo "ormelin is already installed on this machine: it is left alone, and the package was" \
        "built and checked but not installed, run or purged."
    exit 0
fi

# What of the package's paths is there before it comes: shared folders such as /usr/share/icons.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\.||' -e 's|/$||' | grep .)
declare -A before=()
for path in "${paths[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        before["$path"]=1
    fi
done

purge() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq ormelin >/dev/null
}
trap purge EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

# The guard's user units as installed: systemd finds nothing wrong with them (the guard they run
# is there), and the timer is enabled for every user by the package's own link.
units=/usr/lib/systemd/user
"$ROOT/tests/e2e/verify_units.sh" "$units/kivo-guard.timer" "$units/kivo-guard.service"
if [ "$(readlink -f "$units/timers.target.wants/kivo-guard.timer")" != "$units/kivo-guard.timer" ]; then
    echo "The guard's timer is not enabled for every user." >&2
    exit 1
fi

# The system service's unit as installed: sound, enabled by the package's own link, and with
# systemd's own account of how far it is shut in (printed for the reader). Where systemd runs
# the machine the postinst has started it; on a machine without systemd (as here) it did nothing.
system_units=/usr/lib/systemd/system
"$ROOT/tests/e2e/verify_units.sh" --system "$system_units/ormelin.service"
if [ "$(readlink -f "$system_units/multi-user.target.wants/ormelin.service")" != "$system_units/ormelin.service" ]; then
    echo "The system service is not enabled." >&2
    exit 1
fi
systemd-analyze security --offline=true --no-pager "$system_units/ormelin.service" | tail -n 1

# The installed Ormelin, started as a family starts it (/usr/bin/ormelin), opens its window, a
# save starts the installed Kivo beside it, and with "ログイン時に監視を開始" ticked points the
# log-in autostart at that Kivo. The autostart entry it wrote is kept for a look after the purge.
result=$(mktemp)
kept=$(mktemp -d)
mkdir -p "$kept/config/autostart"
ORMELIN_UNDER_TEST=/usr/bin/ormelin ORMELIN_KEEP_AUTOSTART_ENTRY="$kept/config/autostart/KivoApp.desktop" \
    "$build/bin/e2e_ormelin_tests" \
    --gtest_filter='*.SaveStartsKivoWhichTakesTheResumeRequestAndEnforcesTheRule:*.ASaveWithLogInStartTickedRegistersThisKivoForTheDesktop' \
    --gtest_brief=1 | tee "$result"
if ! grep -q "^\[  PASSED  \] 2 tests" "$result"; then
    rm -f "$result"
    echo "The installed programs did not pass (see above)." >&2
    exit 1
fi
rm -f "$result"

# What systemd's reader of autostart entries makes of that entry at a log-in: the unit it would
# start, if any, and what it says.
autostart_generator=/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator
autostart_at_login() {
    rm -rf "$kept/units"
    mkdir -p "$kept/units"
    XDG_CONFIG_HOME="$kept/config" XDG_CONFIG_DIRS=/nonexistent SYSTEMD_LOG_LEVEL=info \
        SYSTEMD_LOG_TARGET=console "$autostart_generator" "$kept/units" "$kept/units" \
        "$kept/units" 2>&1
    if [ -f "$kept/units/app-KivoApp@autostart.service" ]; then
        grep '^ExecStart=' "$kept/units/app-KivoApp@autostart.service"
    fi
}
program=/usr/lib/ormelin/Kivo
if ! grep -qx "TryExec=$program" "$kept/config/autostart/KivoApp.desktop"; then
    cat "$kept/config/autostart/KivoApp.desktop" >&2
    echo "The autostart entry of the save does not name $program in TryExec." >&2
    exit 1
fi
if ! autostart_at_login | grep -qx "ExecStart=:$program"; then
    echo "With the package installed, the desktop would not start Kivo at log-in." >&2
    exit 1
fi

# A remove keeps what the service holds for the protected accounts, the store and the copies, for
# the package's return; only a purge takes them.
stores=(/var/lib/ormelin /var/lib/ormelin-accounts)
for store in "${stores[@]}"; do
    $sudo mkdir -p "$store"
    $sudo touch "$store/kept-by-remove"
done
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq ormelin >/dev/null
for store in "${stores[@]}"; do
    if [ ! -e "$store/kept-by-remove" ]; then
        echo "apt remove took $store, which only a purge may take." >&2
        exit 1
    fi
done

trap - EXIT
purge
for store in "${stores[@]}"; do
    if [ -e "$store" ]; then
        echo "$store is still there after the purge." >&2
        exit 1
    fi
done
left=()
for path in "${paths[@]}"; do
    if { [ -e "$path" ] || [ -L "$path" ]; } && [ -z "${before["$path"]:-}" ]; then
        left+=("$path")
    fi
done
if [ "${#left[@]}" -gt 0 ]; then
    echo "Left after the purge: ${left[*]}" >&2
    exit 1
fi

# The user's autostart entry stays (it is the user's file), but the program it names is gone, so
# the desktop skips it quietly instead of failing to start Kivo at every log-in.
if [ -e "$program" ]; then
    echo "$program is still there after the purge." >&2
    exit 1
fi
said=$(autostart_at_login)
if [ -n "$said" ]; then
    echo "After the purge the desktop still acts on the autostart entry: $said" >&2
    exit 1
fi
rm -rf "$kept"
echo "Installed, run, removed with its store kept and purged: nothing of the package is left, and" \
    "its autostart entry is skipped."
