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
  zlib1g-dev libtiff-tools python3-numpy python3-pil
  adwaita-icon-theme tango-icon-theme breeze-icon-theme fonts-liberation2
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 zip unzip xdotool xclip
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

# C libraries for the WebAssembly engine: Debian's source packages, each
# unpacked once into build/third_party/<name> (natively the engine links the
# matching -dev packages: liblcms2-dev, zlib1g-dev). Source packages need a
# deb-src entry; one mirroring the binary entries is added when there is none.
# The version of the installed binary package is asked for first, so that the
# module and the native program compress and convert with the same code.
debian_source() {  # source package, target directory, a file that shows it is there, binary package
  local package=$1 dir=$2 marker=$3 binary=$4
  [ -f "$dir/$marker" ] && return 0
  local SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  if ! apt-get source --print-uris -q "$package" > /dev/null 2>&1; then
    echo "Añadiendo las fuentes de paquetes de Debian (deb-src)"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/trazalia-src.sources > /dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/trazalia-src.list > /dev/null
    fi
    $SUDO apt-get update -q
  fi
  local tmp
  tmp=$(mktemp -d)
  local version codename
  version=$(dpkg-query -W -f='${Version}' "$binary" 2>/dev/null || true)
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  # The newest version apt knows may sit in a pool that no longer serves it
  # (a security update whose source was replaced): then the release's own
  # version, then whatever apt picks.
  (cd "$tmp" && { { [ -n "$version" ] && apt-get source -q "$package=$version" > /dev/null 2>&1; } ||
    { [ -n "$codename" ] && apt-get source -q -t "$codename" "$package" > /dev/null 2>&1; } ||
    apt-get source -q "$package" > /dev/null; })
  mkdir -p build/third_party
  rm -rf "$dir"
  mv "$tmp"/"$package"-*/ "$dir"
  rm -rf "$tmp"
}
debian_source lcms2 build/third_party/lcms2 src/cmsxform.c liblcms2-dev
debian_source zlib build/third_party/zlib deflate.c zlib1g-dev
# The Windows program: brotli compiled for it, and the HTTP server's full
# header (Debian's binary package ships only the declarations).
debian_source brotli build/third_party/brotli c/dec/decode.c libbrotli-dev
debian_source cpp-httplib build/third_party/cpp-httplib httplib.h libcpp-httplib-dev

# npm packages: reinstall only when the lock file changed since the last install.
stamp=node_modules/.trazalia-lock.sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "Instalando paquetes de npm"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
