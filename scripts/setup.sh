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
  argyll icc-profiles-free liblcms2-utils liblcms2-dev dpkg-dev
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

# Little CMS for the WebAssembly engine: Debian's source package, unpacked
# once into build/third_party/lcms2 (natively the engine links liblcms2-dev).
# Source packages need a deb-src entry; one mirroring the binary entries is
# added when there is none.
lcms_dir=build/third_party/lcms2
if [ ! -f "$lcms_dir/src/cmsxform.c" ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  if ! apt-get source --print-uris -q lcms2 > /dev/null 2>&1; then
    echo "Añadiendo las fuentes de paquetes de Debian (deb-src)"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/trazalia-src.sources > /dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/trazalia-src.list > /dev/null
    fi
    $SUDO apt-get update -q
  fi
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -q lcms2 > /dev/null)
  mkdir -p build/third_party
  rm -rf "$lcms_dir"
  mv "$tmp"/lcms2-*/ "$lcms_dir"
  rm -rf "$tmp"
fi

# npm packages: reinstall only when the lock file changed since the last install.
stamp=node_modules/.trazalia-lock.sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "Instalando paquetes de npm"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
