#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping apt when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source libfftw3-dev librubberband-dev
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxrender-dev libflac-dev libvorbis-dev libogg-dev libpng-dev
  libjpeg62-turbo-dev zlib1g-dev libfontconfig-dev fonts-dejavu-core fonts-wqy-microhei
  jalv jackd2 jack-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
