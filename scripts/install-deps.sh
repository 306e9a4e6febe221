#!/usr/bin/env bash
# Installs everything the library, its tests and benchmarks need on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format-14
  libcurl4-openssl-dev libtinyxml-dev libmbedtls-dev libjsmn-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev uuid-dev libssl-dev
  nginx openssl python3
  iproute2 util-linux  # ip, lscpu and findmnt: independent readings in the system tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
