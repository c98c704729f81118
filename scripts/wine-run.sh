#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix
# (build/wine), without Wine's debug output and without the .NET and Gecko
# installers Wine offers when a prefix is made. CTest starts the Windows
# test programs through this script.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
