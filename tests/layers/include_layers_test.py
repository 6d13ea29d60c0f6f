#!/usr/bin/env python3
"""Fails when a lower layer of the sensor service includes a header of an upper one.

Layers, lowest first; a file may include headers of its own layer and of those below:
  0 common/
  1 zqstart/device-access/, sim-sensor/   (device access and its simulated backend)
  2 zqstart/acquisition-engine/
  3 zqstart/service-shell/
  4 zqstart/ itself and zqstart/tests/    (the composition root)
A module's tests/ folder belongs to its layer. Other folders (the other deliverables, the
rig) are not layers of the service and are not checked here, but common/ may include none
of them either.

Usage: include_layers_test.py [source root]
"""
import re
import sys
from pathlib import Path

LAYERS = [
    ("common/", 0),
    ("zqstart/device-access/", 1),
    ("sim-sensor/", 1),
    ("zqstart/acquisition-engine/", 2),
    ("zqstart/service-shell/", 3),
    ("zqstart/", 4),
]
NOT_FOR_COMMON = ("driver/", "test-program/", "download-utility/", "stop-utility/", "tests/")
SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".rc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for prefix, level in LAYERS:
        if path.startswith(prefix):
            return level
    return None


def violations(root):
    found = []
    for file in sorted(root.rglob("*")):
        relative = file.relative_to(root).as_posix()
        if file.suffix not in SOURCE_SUFFIXES or relative.startswith(("build/", ".git/")):
            continue
        own = layer_of(relative)
        if own is None:
            continue
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            target = layer_of(included)
            if target is not None and target > own:
                found.append(f"{relative}: includes {included} (layer {target} above {own})")
            elif own == 0 and included.startswith(NOT_FOR_COMMON):
                found.append(f"{relative}: includes {included} (common/ uses no deliverable)")
    return found


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    found = violations(root)
    for line in found:
        print(line)
    print(f"{len(found)} upward include(s)" if found else "layers include only downward")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
