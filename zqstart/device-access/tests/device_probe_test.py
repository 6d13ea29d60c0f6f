"""Device access on the real Win32 backend under Wine (no sensor, no USB host controller, no
sensor device node) and on the simulated sensor's Windows build, scripted by ZQ_SIM_SCRIPT."""
import json

import sim_service
from winerig import WineRig

with WineRig() as rig:
    rig.install("device-probe.exe")
    assert rig.run("device-probe.exe", r"C:\zqtest\real.json", timeout=60) == 0
    real = json.loads(rig.read_file(r"C:\zqtest\real.json"))
    assert real["opened"] == 0, real                 # no interface of the class: nothing opens
    assert real["messages"] == [], real              # and device access tells nobody
    assert real["cancel_other_threads"] is True, real  # CancelIoEx is present
    assert real["sensors"] == 0, real                # no "\\.\HCDn" answers
    assert real["restart"] == 1, real                # the node list exists; no "ZqUsbDrv" node
    assert real["firmware"] == 1 and "USB Device not found\n" in real["traces"], real
    assert real["code_rev"] == 255 and real["closed"] == 0, real

with WineRig(env=sim_service.SIM_ENV) as rig:
    rig.install("device-probe-sim.exe")
    sim_service.write_script(rig, ["timing powerup=100 warmup=300",
                                   "identity model=1 width=1036 height=1100 dark_cols=36"])
    assert rig.run("device-probe-sim.exe", r"C:\zqtest\sim.json", "sim", timeout=60) == 0
    sim = json.loads(rig.read_file(r"C:\zqtest\sim.json"))
    assert sim["opened"] == 1 and sim["messages"] == [], sim
    assert sim["sensors"] == 1, sim                  # the census sees the sensor on its port
    assert sim["restart"] == 1, sim
    assert sim["firmware"] == 0 and "code_rev=258\n" in sim["traces"], sim
    assert sim["state"] == "STAND BY" and sim["identified"] == 1 and sim["family"] == 1, sim
    log = sim_service.sim_log(rig)
    assert any(line.endswith("node disable ZqUsbDrv Sensor") for line in log), log
    assert any(" vendor ff in 7 65532 2" in line for line in log), log
    assert any(" script identity model=1" in line for line in log), log
