"""zqstart-sim.exe with the simulated sensor, scripted through ZQ_SIM_SCRIPT: the bring-up
downloads the firmware and configures the sensor, an exposure is read in its two passes into
an image file, an unplug is reported and a replug brings the sensor back."""
import os
import sys

import sim_service
from sim_service import sim_log
from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
from service_rig import shown_properties  # noqa: E402


def sent(rig, text):
    return any(text in line for line in sim_log(rig))


with WineRig(env=sim_service.SIM_ENV) as rig:
    sim_service.install(rig, "zqstart-sim.exe", ["timing powerup=100 warmup=500"])
    rig.install("automation-client.exe")
    assert rig.run("zqstart-sim.exe", "-RegServer") == 0
    service = sim_service.start_ready(rig, "zqstart-sim.exe")
    log = sim_log(rig)
    assert any(" vendor ff out 0 " in line for line in log), "the firmware went to the loader"
    assert any(" vendor ff in 7 65532 2" in line for line in log), "the code revision was read"
    assert not any("overlap" in line for line in log), "two transfers overlapped"
    assert shown_properties(rig)["Status"] == 0

    sim_service.add_to_script(rig, "expose")
    rig.wait_for(lambda: shown_properties(rig)["IsImageGrabbed"] == 1, timeout=60, what="the image grabbed")
    assert sent(rig, " write 16 0048") and sent(rig, " write 16 0049"), "'H' and 'I' went out"
    assert rig.host_path(r"C:\kvltemp\KVL00000.TIF").exists()

    sim_service.add_to_script(rig, "unplug")
    rig.wait_for(lambda: shown_properties(rig)["Status"] == 300, timeout=60, what="Status 300 after the unplug")
    sim_service.add_to_script(rig, "plug")
    rig.wait_for(lambda: shown_properties(rig)["Status"] == 0, timeout=60, what="Status 0 after the replug")
    log = sim_log(rig)
    assert sum(" script plug" in line for line in log) == 1
    assert not any("overlap" in line for line in log), "two transfers overlapped"
    sim_service.quit(rig, service)
