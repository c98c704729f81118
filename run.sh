#!/usr/bin/env bash
# Installs what is missing, builds what is stale and starts Trazalia: the
# desktop window when a display is available, otherwise the web edition served
# on 127.0.0.1 (the address is printed). PORT=0 picks a free port.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/native/host/trazalia
fi
exec build/native/host/trazalia --web "${PORT:-8417}"
