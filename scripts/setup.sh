#!/usr/bin/env bash
# Installs what the builds and the tests need on a Debian machine, only what is missing.
# Usage: scripts/setup.sh posix|all|bench   (bench: the POSIX build's needs and nginx for bench/)
set -euo pipefail
want=(g++ cmake ninja-build pkg-config libgtest-dev nlohmann-json3-dev libgcrypt20-dev python3 curl
      # The page at /web/ (assembled with esbuild around the QR code library; its tests in node and in
      # headless Chromium and in WebKitGTK under Xvfb) and the console host's QR code.
      esbuild node-qrcode-generator nodejs chromium chromium-driver webkit2gtk-driver xvfb python3-selenium
      libqrencode-dev)
if [ "${1:-all}" = bench ]; then
  want+=(nginx)
fi
if [ "${1:-all}" = all ]; then
  want+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb xauth xdotool locales
         fp-utils imagemagick fonts-ipafont-gothic libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
         nsis python3-pefile afl++)
fi
missing=()
for package in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ "${1:-all}" = all ] && ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
# The page's cipher and hashes (@noble/ciphers, @noble/hashes), pinned with their checksums in
# resources/web/package-lock.json: installed from the npm registry for the page's bundle and its tests.
command -v npm >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq npm >/dev/null
}
web="$(cd "$(dirname "$0")/.." && pwd)/resources/web"
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
