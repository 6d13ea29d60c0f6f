#!/usr/bin/env bash
# Builds three trees: build/win32 (the Windows deliverables, copied to build/dist),
# build/native (portable logic, its tests and the Wine test registrations), and build/tsan
# (the suites that race threads, with the thread sanitizer).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
mkdir -p build
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake \
      -DCMAKE_BUILD_TYPE=Release -DZQ_DIST_OUT="$PWD/build/dist" >build/win32.configure.log 2>&1 \
  || { cat build/win32.configure.log; exit 1; }
cmake --build build/win32 -j "$jobs"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZQ_DIST_DIR="$PWD/build/dist" >build/native.configure.log 2>&1 \
  || { cat build/native.configure.log; exit 1; }
cmake --build build/native -j "$jobs"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=OFF \
      -DZQ_THREAD_SANITIZER=ON -DZQ_DIST_DIR="$PWD/build/dist" >build/tsan.configure.log 2>&1 \
  || { cat build/tsan.configure.log; exit 1; }
cmake --build build/tsan -j "$jobs" --target zq_tsan_suites
echo "build: deliverables in build/dist:"
ls build/dist
