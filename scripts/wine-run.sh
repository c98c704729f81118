#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix
# (build/wine, made on first use), without Wine's debug output and without
# the .NET and Gecko installers Wine offers when a prefix is made. CTest
# starts the Windows test programs through this script.
#
# The session (the Wine server and Wine's own services) is started first with
# its output going nowhere: services started by the program itself would
# inherit its output pipes and hold them open after it ends, and whoever
# reads them (CTest, a test) would wait. When the session is up already this
# costs a fifth of a second.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
if [ "${1:-}" != wineboot ]; then
  wine wineboot < /dev/null > /dev/null 2>&1
fi
exec wine "$@"
