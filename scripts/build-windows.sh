#!/usr/bin/env bash
# The Windows edition, cross-built with Debian's mingw-w64 after the native
# build (whose packer packs the editor's files): trazalia.exe,
# trazalia-cutfile.exe and the test programs under build/windows, and the
# package build/windows/Trazalia-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
if [ ! -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" > /dev/null
fi
cmake --build build/windows -j "$JOBS"

# The package a Windows user unpacks and starts: the two programs, the
# WebView2 loader, the shipped model and every licence.
out=build/windows/Trazalia-windows-x64.zip
stage=build/windows/package/Trazalia
stamp=build/windows/package/.hecho
inputs=(build/windows/host/trazalia.exe build/windows/engine/trazalia-cutfile.exe
  host/third_party/webview2/x64/WebView2Loader.dll build/web/models/esrgan-slim-x4.onnx
  resources/windows/LEEME.txt scripts/build-windows.sh)
newest=$(ls -t "${inputs[@]}" | head -1)
if [ -f "$out" ] && [ "$out" -nt "$newest" ]; then
  exit 0
fi
rm -rf build/windows/package
mkdir -p "$stage/modelos" "$stage/licencias"
cp build/windows/host/trazalia.exe build/windows/engine/trazalia-cutfile.exe \
  host/third_party/webview2/x64/WebView2Loader.dll resources/windows/LEEME.txt "$stage/"
cp build/web/models/esrgan-slim-x4.onnx build/web/models/LICENCIAS-modelos.txt "$stage/modelos/"
lic=$stage/licencias
cp host/third_party/webview2/LICENSE.txt "$lic/WebView2-LICENSE.txt"
cp host/third_party/webview2/NOTICE.txt "$lic/WebView2-NOTICE.txt"
cp build/third_party/brotli/LICENSE "$lic/brotli-LICENSE.txt"
cp build/third_party/cpp-httplib/LICENSE "$lic/cpp-httplib-LICENSE.txt"
cp build/third_party/lcms2/COPYING "$lic/LittleCMS-COPYING.txt"
cp /usr/share/doc/libz-mingw-w64/copyright "$lic/zlib-copyright.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$lic/nlohmann-json-copyright.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$lic/mingw-w64-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/gcc-runtime-copyright.txt"
# The editor's own third-party notices, as the build wrote them.
for f in build/web/*.LEGAL.txt build/web/LICENCIAS*.txt; do
  [ -f "$f" ] && cp "$f" "$lic/"
done
rm -f "$out"
(cd build/windows/package && zip -q -r -X "../$(basename "$out")" Trazalia)
touch "$stamp"
echo "Paquete de Windows: $out"
