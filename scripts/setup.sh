#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing: Debian's
# packages with apt, the editor's packages with npm. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  emscripten binaryen
  nodejs
  chromium
  hp2xx python3-ezdxf python3-shapely python3-scipy python3-skimage ghostscript qpdf poppler-utils librsvg2-bin imagemagick
  libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev nlohmann-json3-dev xvfb xauth
  argyll icc-profiles-free liblcms2-utils liblcms2-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Instalando paquetes de Debian: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages: reinstall only when the lock file changed since the last install.
stamp=node_modules/.trazalia-lock.sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "Instalando paquetes de npm"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
