#!/usr/bin/env bash
# Installs what is missing, builds, and starts the monitor in the foreground.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${BUILD_PACKAGES[@]}"
cd "$ROOT"
build_preset default
exec "$ROOT/build/default/bin/Kivo"
