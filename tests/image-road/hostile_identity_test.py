"""Identities around each model's limit, under Wine with the simulated sensor, each one after a
replug from the sensor before it. An identity whose image its model's memory holds (just at the
limit, in width and in height) gives one image from one HIGH and one LOW pass, equal to the
phantom pixel for pixel (16-bit TIFF with the corrections off). One just past the limit, or
naming no model, is never read with the previous sensor's geometry: no pass is asked for and no
box shows; the user is told once that the sensor cannot be used, clients read no sensor type
and no size, and it is asked again every two seconds. A sensor refused from the first bring-up
is read as soon as it names an identity that can be used."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

from engine_rig import engine_rig  # noqa: E402
from hostile_rig import (automation_service, boxes, dismiss_messages, files_in,  # noqa: E402
                         image_equals_phantom, messages, polls_go_on)
from service_rig import shown_properties  # noqa: E402

# Pixels each model's image memory holds (Blocks x BlockSize).
CAPACITY = {0: 165 * 1920, 5: 618 * 2048, 6: 1011 * 2048}
DARK = 36
CANNOT_BE_USED = "257"  # the coded message of a sensor that is there but cannot be used
NO_SENSOR_TYPE = 255
IMAGE_PRESENT = 0x800
# Corrections off: the image file holds the phantom's own levels.
SETTINGS = {"ImageType": 2, "StretchEnable": 0, "Equalize": 0, "Despeckle": 0, "Logarithmic": 0}
DEFAULT = (5, 1036, 1100)

# (model, width, height): each model's limit just met and just passed, in width and in height,
# every refused identity between two usable ones; the identity of issue-sized images, two
# beyond any memory, and a model outside the table.
ROWS = [
    (0, 640, 495), (0, 641, 495), (0, 600, 528), (0, 600, 529),
    (5, 1236, 1024), (5, 1237, 1024), (5, 1024, 1236), (5, 1024, 1237),
    (6, 1348, 1536), (6, 1349, 1536), (6, 1536, 1348), (6, 1536, 1349),
    DEFAULT, (5, 1200, 1100), DEFAULT, (5, 4097, 4096), DEFAULT, (5, 65535, 65535),
    DEFAULT, (9, 1036, 1100), DEFAULT,
]


def usable(model, width, height):
    return model in CAPACITY and DARK < width and width * height <= CAPACITY[model]


def counts(e):
    return len(e.requests("H")), len(e.requests("I"))


def props(e):
    return shown_properties(e.rig)


def image_present(e):
    return props(e).get("StatusFW", 0) & IMAGE_PRESENT


def expose_when_set_up(e, resolutions_before):
    """An exposure once the sensor has taken its resolution (then it is ready in stand-by)."""
    e.rig.wait_for(lambda: len(e.requests("E")) > resolutions_before, timeout=60, what="the sensor set up")
    time.sleep(1.0)
    e.sensor("expose")


def read_whole(e, model, width, height, files_before):
    """The exposure gives one image file, the phantom of the sensor's geometry."""
    e.rig.wait_for(lambda: len(files_in(e)) > len(files_before), timeout=90, what="the image")
    polls_go_on(e, 3)
    added = [f for f in files_in(e) if f not in files_before]
    assert len(added) == 1, added
    image_equals_phantom(e, added[0], width - DARK, height)
    (e.rig.work / "images" / added[0]).unlink()  # no unread image waits at the next bring-up
    p = props(e)
    assert (p["Status"], p["SensorType"], p["DimX"], p["DimY"]) == (0, model, width - DARK, height), p


def refused(e):
    """No pass, the user told once, no sensor type or size, identification asked again."""
    e.rig.wait_for(lambda: image_present(e), timeout=30, what="the image in the sensor")
    asked = len(e.requests("A"))
    e.rig.wait_for(lambda: len(e.requests("A")) >= asked + 2, timeout=30, what="identification asked again")
    told = messages(e, CANNOT_BE_USED)
    assert len(told) == 1, messages(e)
    p = props(e)
    assert (p["Status"], p["SensorType"], p["DimX"], p["DimY"]) == (101, NO_SENSOR_TYPE, 0, 0), p
    dismiss_messages(e)


def row(e, model, width, height):
    resolutions, before, files = len(e.requests("E")), counts(e), files_in(e)
    e.sensor(f"identity model={model} width={width} height={height} dark_cols={DARK} dark_rows=0", "replug")
    expose_when_set_up(e, resolutions)
    fits = usable(model, width, height)
    if fits:
        read_whole(e, model, width, height, files)
    else:
        refused(e)
        assert files_in(e) == files, files_in(e)
    passes = tuple(after - b for after, b in zip(counts(e), before))
    assert passes == ((1, 1) if fits else (0, 0)), passes
    assert not boxes(e), boxes(e)


def identities_after_a_replug():
    with engine_rig() as rig:
        e = automation_service(rig, settings=SETTINGS)
        e.start()
        files = files_in(e)
        expose_when_set_up(e, 0)
        read_whole(e, *DEFAULT, files)
        for model, width, height in ROWS:
            print("row:", model, width, height, flush=True)
            row(e, model, width, height)
        e.check_threads()
        e.quit()


def refused_from_the_first_bring_up():
    with engine_rig() as rig:
        e = automation_service(rig, settings=SETTINGS)
        e.write_script([f"identity model=5 width=4097 height=4096 dark_cols={DARK}"])
        e.start()
        expose_when_set_up(e, 0)
        refused(e)
        assert counts(e) == (0, 0), counts(e)
        # Named anew without a replug: the image still in the sensor is read at once.
        e.sensor(f"identity model=5 width=1036 height=1100 dark_cols={DARK}")
        read_whole(e, *DEFAULT, [])
        assert counts(e) == (1, 1), counts(e)
        assert not boxes(e) and not messages(e, CANNOT_BE_USED), (boxes(e), messages(e))
        e.quit()


if __name__ == "__main__":
    identities_after_a_replug()
    refused_from_the_first_bring_up()
    print("hostile identity: ok")
