#!/usr/bin/env bash
# Installs what is missing, builds what is stale and starts Trazalia: the web
# edition served on 127.0.0.1 (the address is printed). PORT=0 picks a free port.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
exec node scripts/serve.mjs "${PORT:-8417}"
