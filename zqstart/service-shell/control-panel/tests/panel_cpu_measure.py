"""Measures what an open control panel costs the service: two services with the simulated
sensor ready run side by side for 60 s, each in its own rig, one with the panel open on its
status page; prints the CPU time of each service process (and of each prefix's
wineserver) in per cent of one core. A measurement, not a test: run it by hand after a
build, from the source folder:
    ZQ_DIST_DIR=$PWD/build/dist ZQ_TEST_BIN_DIR=$PWD/build/test-bin \
    ZQ_RIG_DIR=$PWD/build/native/wine-rig ZQ_SOURCE_DIR=$PWD ZQ_TEST_DIR=/tmp/panel-cpu \
    PYTHONPATH=tests/rig python3 zqstart/service-shell/control-panel/tests/panel_cpu_measure.py"""
import os
import sys
import time
from pathlib import Path

from winerig import WineRig

sys.path.insert(0, os.path.dirname(__file__))
from panel_rig import install, open_panel, quit_service, start, wait_ready  # noqa: E402

SECONDS = 60
TICKS = os.sysconf("SC_CLK_TCK")


def processes_of(rig, name):
    """Unix pids of the processes of this rig's prefix whose command line names `name`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if f"WINEPREFIX={rig.prefix}".encode() in environ and name in cmdline:
            found.append(int(entry.name))
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


with WineRig(name="cpu_closed") as closed, WineRig(name="cpu_open") as opened:
    services = {}
    for rig in (closed, opened):
        install(rig, settings={"ErrorEnable": 0})
        services[rig] = start(rig)
    for rig in (closed, opened):
        wait_ready(rig)
    open_panel(opened)
    pids = {rig: (processes_of(rig, "zqstart-sim.exe"), processes_of(rig, "wineserver"))
            for rig in (closed, opened)}
    start_cpu = {rig: (cpu_seconds(p[0]), cpu_seconds(p[1])) for rig, p in pids.items()}
    started = time.monotonic()
    time.sleep(SECONDS)
    elapsed = time.monotonic() - started
    for rig, label in ((closed, "panel closed"), (opened, "panel open")):
        service = (cpu_seconds(pids[rig][0]) - start_cpu[rig][0]) / elapsed * 100
        server = (cpu_seconds(pids[rig][1]) - start_cpu[rig][1]) / elapsed * 100
        print(f"{label}: service {service:.2f} % of one core, wineserver {server:.2f} %")
    for rig in (closed, opened):
        quit_service(rig, services[rig])
        services[rig].wait(timeout=60)
