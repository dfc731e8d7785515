#!/usr/bin/env bash
# Installs the Debian packages that building and testing kavrix need.
# Does nothing when they are all present already.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
  qt6-base-dev libgl-dev xvfb xauth fonts-dejavu-core
  lrzsz ckermit gkermit socat vttest libvterm-dev ser2net
  regina-rexx libregina3 libregina3-dev
  libcurl4-openssl-dev python3 python3-pyftpdlib libssh-dev openssh-server
  cups-client libgif-dev imagemagick libsdl2-mixer-dev libsndfile1-dev
  tmux xdotool
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
