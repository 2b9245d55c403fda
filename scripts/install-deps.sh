#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where they are missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev llvm googletest libgtest-dev libgmock-dev
          libbenchmark-dev clang-format clang-tidy binutils libtomlplusplus-dev libcli11-dev
          nlohmann-json3-dev libutf8proc-dev libprotobuf-dev protobuf-compiler libgrpc++-dev
          protobuf-compiler-grpc openssl libjs-chart.js chromium
          # the network lab (tests/network): namespaces, drop rules, delay
          iproute2 nftables vde2)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
