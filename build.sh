#!/usr/bin/env bash
# Builds the three trees of CMakePresets.json: build/win32 (the Windows deliverables, copied
# to build/dist), build/native (portable logic, its tests and the Wine test registrations,
# with the address and undefined-behaviour sanitizers), and build/tsan (the suites that race
# threads, with the thread sanitizer).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
mkdir -p build
for tree in win32 native tsan; do
  cmake --preset "$tree" >"build/$tree.configure.log" 2>&1 \
    || { cat "build/$tree.configure.log"; exit 1; }
  cmake --build --preset "$tree" -j "$jobs"
done
echo "build: deliverables in build/dist:"
ls build/dist
