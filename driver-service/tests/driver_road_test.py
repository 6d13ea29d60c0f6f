"""The service over the driver: zqstart-drv.exe takes exposures through the driver's code in
the kernel harness into corrected files, and the harness log shows how: each read and write
one bulk transfer with one pool block of the driver's (its URB) and the data moved through
the caller's MDL, and no fault of the driver found.

The device manages its own power (its capabilities let it sleep in D2) and the harness's clock
runs fast, so idle detection's 30 s pass between the status polls and between the exposures:
the device powers down again and again, and every request after a power-down wakes it first
(a transfer that reached the suspended device would be a fault). The images come whole all
the same."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "tests", "image-road"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

import image_road  # noqa: E402
from service_rig import SETTINGS_KEY, install_service, shown_properties  # noqa: E402
import sim_service  # noqa: E402
from winerig import WineRig  # noqa: E402

SERVICE = "zqstart-drv.exe"
DRIVER_LOG = r"C:\zqtest\driver.log"
POWER_DOWN = "bus set power device D3"
POWER_UP = "bus set power device D0"


def driver_log(rig):
    try:
        return rig.read_file(DRIVER_LOG).splitlines()
    except FileNotFoundError:
        return []


def power_downs(rig):
    return sum(1 for line in driver_log(rig) if line.startswith(POWER_DOWN))


def whole(path):
    width, height, depth, pixels = image_road.read_image_file(path)
    assert (width, height) in ((1000, 1100), (500, 550)), (path, width, height)
    assert depth == 2 and len(pixels) == width * height * 2, (path, depth, len(pixels))
    image_road.check_phantom(pixels, width, height)


with WineRig(env=dict(sim_service.SIM_ENV, ZQ_DRV_LOG=DRIVER_LOG)) as rig:
    install_service(rig)
    rig.install(SERVICE)
    image_road.prepare(rig)
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", r"C:\zqtest\images")
    rig.reg_add(rf"{SETTINGS_KEY}\Settings", "ImageType", "2", kind="REG_DWORD")
    service = sim_service.start(rig, SERVICE, timeout=30)
    images = rig.work / "images"

    image_road.expose_when_ready(rig)
    first = image_road.wait_image_file(rig, images)
    # An idle spell between the exposures: the device powers down (more than once) before the
    # next one.
    downs = power_downs(rig)
    rig.wait_for(lambda: power_downs(rig) >= downs + 2, timeout=60, what="idle power-downs after the first image")
    rig.wait_for(lambda: shown_properties(rig).get("SensorType") == 5, timeout=60, what="the sensor ready again")
    time.sleep(1.0)
    sim_service.add_to_script(rig, "expose")
    second = image_road.wait_image_file(rig, images, known=[first])
    for image in (first, second):
        whole(image)
    sim_service.quit(rig, service, timeout=60)

    log = driver_log(rig)
    transfers = [line for line in log if line.startswith("transfer ")]
    bulk = [line for line in log if line.startswith("bus bulk ")]
    assert transfers and len(bulk) >= len(transfers), (len(transfers), len(bulk))
    assert all(line.endswith(" blocks 1") for line in transfers), [l for l in transfers if not l.endswith(" blocks 1")][:5]
    assert all(line.endswith(" mdl") or " 0" == line[-2:] for line in bulk), [l for l in bulk if "mdl" not in l][:5]
    # The image passes came through the read pipe: at least the HIGH pass's byte a pixel of
    # the smaller (standard) resolution, 500 x 550, for each image.
    read = sum(int(line.split()[4]) for line in transfers if line.startswith("transfer in "))
    assert read >= 2 * 500 * 550, read
    # Power-downs all along, each one followed by a wake-up before the device was used again.
    downs = [i for i, line in enumerate(log) if line.startswith(POWER_DOWN)]
    ups = [i for i, line in enumerate(log) if line.startswith(POWER_UP)]
    assert len(downs) >= 2 and len(ups) >= len(downs) - 1, (len(downs), len(ups))
    assert not [line for line in log if "refused: suspended" in line]
    assert not [line for line in log if line.startswith("fault ")], [l for l in log if l.startswith("fault ")]
    print(f"driver road: ok ({len(transfers)} transfers, {len(downs)} power-downs)")
