#!/usr/bin/env bash
# Sets up the machine and builds the host tools and the Windows images. The
# Windows build checks every asset with the host tools, so the host comes first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset host
cmake --build --preset host
cmake --preset windows
cmake --build --preset windows
