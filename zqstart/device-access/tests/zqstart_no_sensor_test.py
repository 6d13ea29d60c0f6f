"""The real zqstart.exe under Wine, where no sensor, no USB host controller and no sensor
device node exist: the poll reports the missing sensor once (MSG_DEVICE_NOT_FOUND, Status 300)
and keeps looking without a further message; no device node is restarted."""
import os
import sys
import time

from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
from service_rig import install_service, quit_service, shown_properties, start_service  # noqa: E402

SETTINGS = r"HKCU\Software\Morvek\KelvaneSensor\Settings"


def dialogs(rig, service):
    return [w for w in rig.windows(pid=service.pid) if w["class"] == "#32770" and w["visible"]]


with WineRig() as rig:
    install_service(rig)
    assert rig.run("zqstart.exe", "-RegServer") == 0
    # Dialogs for every message, the missing sensor's included, so that each one shows.
    rig.reg_add(SETTINGS, "ErrorEnable", 1, kind="REG_DWORD")
    rig.reg_add(SETTINGS, "CheckConnect", 1, kind="REG_DWORD")
    service = start_service(rig)
    props = rig.wait_for(lambda: (p := shown_properties(rig)).get("Status") == 300 and p,
                         timeout=60, what="Status 300 (MSG_DEVICE_NOT_FOUND)")
    rig.wait_for(lambda: dialogs(rig, service), timeout=30, what="the not-found message")
    time.sleep(3)  # fifteen more poll cycles, each of which tries to reopen the sensor
    assert len(dialogs(rig, service)) == 1, dialogs(rig, service)
    assert shown_properties(rig)["Status"] == 300
    quit_service(rig, service)
