#!/bin/sh
# systemd's own check of unit files (syntax, settings, the programs they run, the manual pages
# they name): passes only when it has nothing at all to say, since it reports a setting it cannot
# read as a warning and goes on. Needs no running manager, only a runtime folder of its own.
#
#   verify_units.sh [--system] [--man=no] <unit file>...
#
# --system reads them as units of the system's manager (the default: a user's manager); --man=no
# leaves out the manual pages, for units of a build that is not installed.
set -eu
manager=--user
if [ "${1:-}" = "--system" ]; then
    manager=--system
    shift
fi
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
if ! said="$(XDG_RUNTIME_DIR="$runtime" systemd-analyze "$manager" verify "$@" 2>&1)"; then
    printf '%s\n' "$said" >&2
    exit 1
fi
if [ -n "$said" ]; then
    printf '%s\n' "$said" >&2
    exit 1
fi
echo "systemd-analyze verify: $* are sound"
