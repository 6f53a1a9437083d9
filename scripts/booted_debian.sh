#!/usr/bin/env bash
# A minimal Debian 12 that boots with its own systemd, journald, dbus, logind and polkit, for the
# tests that need a real system manager: made once with debootstrap (about two minutes) and kept
# in a cache folder outside the checkout, as Qt for Windows is. It holds the run-time libraries
# the package needs, so that the package installs there without a network, an X server of its own
# with xdotool (Xvfb), so that Kivo can be seen in a real logind session there, and an ordinary
# user "child" (uid 1000).
#
# Prints the tree's folder on its last line of standard output.
#
#   ORMELIN_CACHE   cache folder (default ${XDG_CACHE_HOME:-~/.cache}/ormelin)
#   --cached        only look: print the folder when it is there, exit 3 when it is not
#
# The folder's name holds a digest of this recipe, so a change of it makes a new tree beside the
# old one. A tree whose making was interrupted is never taken for a finished one.
set -euo pipefail

cache="${ORMELIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ormelin}"
say() { echo "booted_debian: $*" >&2; }

include=systemd,systemd-sysv,dbus,policykit-1,libpam-systemd,procps,libqt6widgets6,libqt6gui6,libqt6core6,libcurl4,libssl3,xvfb,xdotool
mirror="$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
    head -n 1)"
mirror="${mirror:-http://deb.debian.org/debian}"
digest="$( (echo "$include"; echo "$mirror"; echo child-1000) | sha256sum | cut -c1-12)"
tree="$cache/debian-12-booted-$digest"
stamp="$tree/.ormelin-complete"

if [[ -f "$stamp" ]]; then
    say "the booted Debian is in $tree"
    echo "$tree"
    exit 0
fi
if [[ "${1:-}" == "--cached" ]]; then
    exit 3
fi
if [[ "$(id -u)" -ne 0 ]]; then
    say "making the tree needs root"
    exit 1
fi
for tool in debootstrap systemd-nspawn; do
    if ! command -v "$tool" >/dev/null; then
        say "$tool is missing; install debootstrap and systemd-container."
        exit 1
    fi
done

rm -rf "$cache"/debian-12-booted-*.work "$tree"
work="$tree.work"
mkdir -p "$cache"
say "making a minimal Debian 12 in $work (about two minutes)"
if ! debootstrap --variant=minbase --include="$include" bookworm "$work" "$mirror" \
    >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    say "debootstrap failed; the whole log is $cache/debootstrap.log"
    exit 1
fi
chroot "$work" useradd --create-home --uid 1000 --shell /bin/bash child
chroot "$work" apt-get clean
# No console to log in on: the container is driven from outside with nsenter.
chroot "$work" systemctl mask console-getty.service getty@tty1.service >/dev/null 2>&1 || true
touch "$work/.ormelin-complete"
mv "$work" "$tree"
say "the booted Debian is in $tree"
echo "$tree"
