"""The service over the driver: zqstart-drv.exe takes an exposure through the driver's code
in the kernel harness into a corrected file, and the harness log shows how: each read and
write one bulk transfer with one pool block of the driver's (its URB) and the data moved
through the caller's MDL, and no fault of the driver found."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "tests", "image-road"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

import image_road  # noqa: E402
from service_rig import SETTINGS_KEY, TRAY, install_service  # noqa: E402
from winerig import WineRig  # noqa: E402

SERVICE = "zqstart-drv.exe"
DRIVER_LOG = r"C:\zqtest\driver.log"

with WineRig(env=dict(image_road.SIM_ENV, ZQ_DRV_LOG=DRIVER_LOG)) as rig:
    install_service(rig)
    rig.install(SERVICE)
    image_road.prepare(rig)
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", r"C:\zqtest\images")
    service = rig.start(SERVICE)
    rig.wait_window(cls=TRAY, timeout=30)
    image_road.expose_when_ready(rig)
    image_road.wait_image_file(rig, rig.work / "images")
    rig.send_command(105, cls=TRAY)
    assert service.wait(timeout=60) == 0

    log = rig.read_file(DRIVER_LOG).splitlines()
    transfers = [line for line in log if line.startswith("transfer ")]
    bulk = [line for line in log if line.startswith("bus bulk ")]
    assert transfers and len(bulk) >= len(transfers), (len(transfers), len(bulk))
    assert all(line.endswith(" blocks 1") for line in transfers), [l for l in transfers if not l.endswith(" blocks 1")][:5]
    assert all(line.endswith(" mdl") or " 0" == line[-2:] for line in bulk), [l for l in bulk if "mdl" not in l][:5]
    # The two image passes came through the read pipe: at least the HIGH pass's byte a pixel
    # of the smaller (standard) resolution, 500 x 550.
    read = sum(int(line.split()[4]) for line in transfers if line.startswith("transfer in "))
    assert read >= 500 * 550, read
    assert not [line for line in log if line.startswith("fault ")], [l for l in log if l.startswith("fault ")]
    print(f"driver road: ok ({len(transfers)} transfers)")
