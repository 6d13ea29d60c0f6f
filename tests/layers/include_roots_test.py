#!/usr/bin/env python3
"""Fails unless the build itself refuses an upward include of the sensor service's layers.

Each argument names two probe targets of the native tree and a header of an upper layer:
the first probe sees what a lower layer's targets see and must fail to find the header; the
second sees what the header's own layer sees and must compile it (so the first failed only
because the header is hidden from it).

Usage: include_roots_test.py build-dir lower_probe=upper_probe=header ...
"""
import subprocess
import sys


def build(tree, target):
    run = subprocess.run(["cmake", "--build", tree, "--target", target],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return run.returncode, run.stdout


def check(tree, lower, upper, header):
    failures = []
    code, output = build(tree, lower)
    if code == 0:
        failures.append(f"{lower}: compiled an include of {header} from below")
    elif f"{header}: No such file or directory" not in output:
        failures.append(f"{lower}: failed, but not for want of {header}:\n{output}")
    code, output = build(tree, upper)
    if code != 0:
        failures.append(f"{upper}: its own layer cannot compile {header}:\n{output}")
    return failures


def main():
    tree, probes = sys.argv[1], sys.argv[2:]
    failures = []
    for probe in probes:
        lower, upper, header = probe.split("=")
        found = check(tree, lower, upper, header)
        print(f"{'FAIL' if found else 'ok  '} {lower}: {header} hidden, seen by {upper}")
        failures += found
    for failure in failures:
        print(failure)
    return 1 if failures or not probes else 0


if __name__ == "__main__":
    sys.exit(main())
