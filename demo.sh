#!/usr/bin/env bash
# The main job: build, then run the sensor service under Wine with the simulated sensor.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup
./build.sh
python3 tests/demo/demo.py
