#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup
./build.sh
ctest --test-dir build/native --output-on-failure -j "$(nproc)" "$@"
