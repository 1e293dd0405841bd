#!/usr/bin/env bash
# Sets up the machine and runs every test: the host unit tests and the Wine
# end-to-end tests, the same unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
ctest --preset host

cmake --preset host-asan
cmake --build --preset host-asan
ctest --preset host-asan

cmake --preset fuzz
cmake --build --preset fuzz --target fuzzers
ctest --preset fuzz -L fuzz
