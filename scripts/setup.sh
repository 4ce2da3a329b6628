#!/usr/bin/env bash
# Installs what building, running and testing Velmar needs, when it is missing: Debian packages
# and the interface's npm packages (from the lock file).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libsmbclient-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libasound2-dev libsecret-1-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libre2-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run
  minidlna desktop-file-utils xdg-utils
  # tests
  xvfb xauth dbus dbus-x11 openbox webkit2gtk-driver samba smbclient ffmpeg pulseaudio pulseaudio-utils
  libasound2-plugins alsa-utils gnome-keyring libsecret-tools xdotool x11-utils wmctrl imagemagick chromium
  iproute2 python3 openssl gmediarender gstreamer1.0-plugins-base gupnp-tools curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "setup: Node.js 20.19 or newer is needed (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# npm packages: reinstall when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
