#!/bin/bash
# Runs a service manager of the user's kind (`systemd --user`) for one test, apart from the
# machine: in a cgroup of its own below the caller's, seen through a cgroup namespace so that
# the manager takes that cgroup for its whole tree, with a mount namespace in which /run/systemd
# says "booted with systemd" and the machine's own /run/systemd stays hidden. Runs as root.
#
#   user_manager.sh <cgroup name> <unit folder>
#
# The units are looked for in <unit folder> first, then in the system's usual places. The
# environment (XDG_RUNTIME_DIR among it) is the manager's, and so its services'. The manager
# ends with this script; the caller removes the cgroup folder afterwards.
set -euo pipefail
name="$1"
units="$2"

unified=""
if [ "$(stat -fc %T /sys/fs/cgroup)" = "cgroup2fs" ]; then
    unified=/sys/fs/cgroup
elif [ -d /sys/fs/cgroup/unified ]; then
    unified=/sys/fs/cgroup/unified
else
    echo "user_manager.sh: no cgroup2 hierarchy on this machine" >&2
    exit 2
fi
own="$(sed -n 's/^0:://p' /proc/self/cgroup)"
cgroup="$unified${own%/}/$name"
mkdir -p "$cgroup"
echo $$ >"$cgroup/cgroup.procs"

export SYSTEMD_UNIT_PATH="$units:"
exec unshare --mount --cgroup bash -c '
    set -e
    mount --make-rprivate /
    mount -t cgroup2 none /sys/fs/cgroup
    mount -t tmpfs none /run/systemd
    mkdir -p /run/systemd/system
    exec /lib/systemd/systemd --user
'
