"""What clients read follows the sensor, under Wine with the simulated sensor: after an
identification answered garbled and after a run of garbage replies the sensor type comes back;
while the poll hangs in a request clients see no status instead of the last stand-by word; an
acquisition asked for right after the hang cleared is taken. A healthy image before and after
each row comes as it always did."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

import image_road  # noqa: E402
from engine_rig import engine_rig  # noqa: E402
from hostile_rig import automation_service  # noqa: E402
from service_rig import shown_properties  # noqa: E402

MODEL = 5
NO_SENSOR = 255
NO_XRAY_GRAB = 'CreateObject("Zqstart.zqusb").NoXRayGrab\n'


def images(rig):
    return image_road.image_files(rig.work / "images")


def sensor_type(rig):
    return shown_properties(rig).get("SensorType")


def new_whole_image(rig, before, timeout=90):
    rig.wait_for(lambda: len(images(rig)) > len(before), timeout=timeout, what="a new image")
    added = [p for p in images(rig) if p not in before]
    assert len(added) == 1, added
    width, height, depth, pixels = image_road.read_image_file(added[0])
    assert (width, height, depth) == (1000, 1100, 2), (width, height, depth)
    image_road.check_phantom(pixels, width, height)


def healthy(e):
    """The sensor ready, named and stand-by in what clients read; one exposure, one image."""
    e.rig.wait_for(lambda: sensor_type(e.rig) == MODEL and (shown_properties(e.rig)["StatusFW"] & 0xF) == 4,
                   timeout=60, what="the sensor ready")
    before = images(e.rig)
    time.sleep(1.0)
    e.sensor("expose")
    new_whole_image(e.rig, before)


def garbled_identification(e):
    asked = len(e.requests("A"))
    e.sensor("fault bad_identity 1", "replug")
    e.rig.wait_for(lambda: len(e.requests("A")) > asked, timeout=60, what="the sensor identified after the replug")
    # Asked again while it waits in stand-by, until it names its model.
    e.rig.wait_for(lambda: sensor_type(e.rig) == MODEL, timeout=30, what="the sensor type back")


def garbage_run(e):
    e.sensor("fault garbage 60")
    e.rig.wait_for(lambda: sensor_type(e.rig) != MODEL, timeout=30, what="the garbage noticed")
    e.rig.wait_for(lambda: sensor_type(e.rig) == MODEL, timeout=90, what="the sensor type back")


def hang_then_acquisition(e):
    e.sensor("fault hang_nocancel")
    # The poll stands still in its request: no status for clients, however long it lasts.
    props = e.rig.wait_for(lambda: (lambda p: p if p["SensorType"] == NO_SENSOR else None)(shown_properties(e.rig)),
                           timeout=30, what="the hang shown")
    assert props["StatusFW"] & 0xFFFF == 0xFFFF, props
    before = images(e.rig)
    e.sensor("clear hang_nocancel")
    (e.rig.work / "grab.vbs").write_text(NO_XRAY_GRAB)
    status, out, err = e.rig.wine("cscript", "//nologo", rf"{e.rig.work_win}\grab.vbs", timeout=60)
    assert status == 0, (out, err)
    for box in e.rig.boxes():
        if box["title"] == "V333":
            e.rig.answer_box("ignore", title="V333")
    # The acquisition asked for while the sensor came back is taken once it can be.
    new_whole_image(e.rig, before)


ROWS = [
    ("identification answered garbled after a replug", garbled_identification),
    ("a run of garbage replies", garbage_run),
    ("a hang, then an acquisition without X-ray right after it cleared", hang_then_acquisition),
]


def main():
    with engine_rig() as rig:
        e = automation_service(rig, settings={"ImageType": 2})
        e.start()
        healthy(e)
        for name, run in ROWS:
            print("row:", name, flush=True)
            run(e)
            healthy(e)
        e.check_threads()
        e.quit()
        print("hostile poll: ok")


if __name__ == "__main__":
    main()
