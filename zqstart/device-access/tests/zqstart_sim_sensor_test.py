"""zqstart-sim.exe with the simulated sensor, scripted through ZQ_SIM_SCRIPT: the bring-up
downloads the firmware and configures the sensor, an exposure is read in its two passes into
an image file, an unplug is reported and a replug brings the sensor back."""
import os
import sys

from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
from service_rig import CONFIG_FOLDER, TRAY, quit_service, shown_properties  # noqa: E402

SCRIPT = r"C:\zqtest\sim.txt"
LOG = r"C:\zqtest\sim.log"


def log_lines(rig):
    try:
        return rig.read_file(LOG).splitlines()
    except FileNotFoundError:
        return []


def sent(rig, text):
    return any(text in line for line in log_lines(rig))


with WineRig(env={"ZQ_SIM_SCRIPT": SCRIPT, "ZQ_SIM_LOG": LOG}) as rig:
    rig.install("zqstart-sim.exe", "automation-client.exe")
    rig.install("lang/kvlengls.dll", "zqusbfw.bin", dest=CONFIG_FOLDER)
    with open(rig.host_path(SCRIPT), "w") as script:
        script.write("timing powerup=100 warmup=500\n")
    assert rig.run("zqstart-sim.exe", "-RegServer") == 0
    service = rig.start("zqstart-sim.exe")
    rig.wait_window(cls=TRAY, timeout=20)

    rig.wait_for(lambda: sent(rig, " write 16 0045"), timeout=60, what="the resolution sent in stand-by")
    log = log_lines(rig)
    assert any(" vendor ff out 0 " in line for line in log), "the firmware went to the loader"
    assert any(" vendor ff in 7 65532 2" in line for line in log), "the code revision was read"
    assert not any("overlap" in line for line in log), "two transfers overlapped"
    assert shown_properties(rig)["Status"] == 0

    with open(rig.host_path(SCRIPT), "a") as script:
        script.write("expose\n")
    rig.wait_for(lambda: shown_properties(rig)["IsImageGrabbed"] == 1, timeout=60, what="the image grabbed")
    assert sent(rig, " write 16 0048") and sent(rig, " write 16 0049"), "'H' and 'I' went out"
    assert rig.host_path(r"C:\kvltemp\KVL00000.TIF").exists()

    with open(rig.host_path(SCRIPT), "a") as script:
        script.write("unplug\n")
    rig.wait_for(lambda: shown_properties(rig)["Status"] == 300, timeout=60, what="Status 300 after the unplug")
    with open(rig.host_path(SCRIPT), "a") as script:
        script.write("plug\n")
    rig.wait_for(lambda: shown_properties(rig)["Status"] == 0, timeout=60, what="Status 0 after the replug")
    log = log_lines(rig)
    assert sum(" script plug" in line for line in log) == 1
    assert not any("overlap" in line for line in log), "two transfers overlapped"
    quit_service(rig, service)
