#!/usr/bin/env bash
# Installs what is missing, builds what is stale, runs every test tier (native
# engine tests with the file readers, browser tests in Chromium) and ends with
# one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")"
root=$PWD

fail_early() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

scripts/setup.sh || fail_early "La instalación de dependencias ha fallado."
scripts/build.sh || fail_early "La compilación ha fallado."
npx tsc --noEmit -p . || fail_early "La comprobación de tipos de TypeScript ha fallado."

results=$root/build/test-results
rm -rf "$results"
mkdir -p "$results"

echo "== Pruebas nativas (GoogleTest) =="
(cd build/native && ctest -j 2 --output-on-failure --output-junit "$results/native.xml")

echo "== Pruebas de Windows (Wine) =="
# One Wine prefix for the run (made on first use), and one wine server kept
# warm for it, so that each test program starts in a fraction of a second.
# The server and Wine's own services start here with their output in a log:
# a process of the session that inherited a test's output pipe would hold it
# open, and the test runner would wait for it. The session ends after the
# browser tests, which use it too.
export WINEPREFIX=$root/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build/wine-logs "$WINEPREFIX"
wineserver -p > build/wine-logs/wineserver.log 2>&1
scripts/wine-run.sh wineboot -i > build/wine-logs/wineboot.log 2>&1 < /dev/null || true
(cd build/windows && ctest -j 2 --output-on-failure --output-junit "$results/windows.xml")

echo "== Pruebas del editor (Vitest) =="
npx vitest run

echo "== Pruebas en el navegador (Playwright + Chromium) =="
npx playwright test

wineserver -k > /dev/null 2>&1 || true

echo "== Resumen =="
node scripts/test-summary.mjs native="$results/native.xml" windows="$results/windows.xml" unit="$results/unit.xml" browser="$results/e2e.xml"
