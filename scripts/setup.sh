#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# non-interactive; fetches nothing but Debian packages.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git
  libgtest-dev libgmock-dev googletest
  libpugixml-dev libimath-dev libcli11-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  clang-16 lld-16 llvm-16 libclang-rt-16-dev
  wine wine64
  ffmpeg
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
    echo "setup.sh: missing packages: ${missing[*]}; run this script as root or install sudo" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
