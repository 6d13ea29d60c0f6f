"""An image transfer that stalls in its HIGH pass under Wine: the progress dialog offers RETRY
once the progress has stood still for ten seconds; RETRY replaces the poll thread, which
polls on and reads the image anew, and hides again as soon as that moves the progress; a
second exposure gives a second whole image; no two transfers ever overlapped on the device,
and the service ends cleanly."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))

import image_road  # noqa: E402
from engine_rig import KEY, TITLE, EngineRig, engine_rig  # noqa: E402
from winerig import RigError  # noqa: E402

IDC_RETRY = 230
STALL_AFTER = 65536  # bytes of the HIGH pass that still arrive, so the bar has moved
SECOND_STALL_AFTER = 800000  # the repetition moves the bar a long way before it stalls
STILL_STAND_MS = 10000


def transfer_dialog(rig, hwnd=None):
    """The progress dialog's window (that one when given) and its RETRY button, or None
    while it is not there."""
    for window in rig.windows(cls="#32770", title=TITLE):
        if hwnd and window["hwnd"] != hwnd:
            continue
        try:
            children = rig.texts(hwnd=window["hwnd"])[1:]
        except RigError:  # closed since it was listed
            continue
        for child in children:
            if child["id"] == IDC_RETRY:
                return window, child
    return None


def retry_hidden(rig, hwnd):
    """RETRY of that dialog is not showing (also when the dialog has closed)."""
    dialog = transfer_dialog(rig, hwnd)
    return dialog is None or not dialog[1]["visible"]


def image_files(folder):
    return sorted(p for p in folder.glob("KVL*") if p.suffix.upper() == ".TIF")


def whole_image(path):
    width, height, depth, pixels = image_road.read_image_file(path)
    # The simulated identity: 1036 x 1100 with 36 dark columns (halved in standard resolution).
    assert (width, height) in ((1000, 1100), (500, 550)) and depth == 2, (path.name, width, height, depth)
    assert len(pixels) == width * height * 2, (path.name, len(pixels))


def expose(e):
    e.rig.wait_for(lambda: e.requests("E"), timeout=60, what="sensor ready")
    e.rig.wait_for(lambda: not transfer_dialog(e.rig), timeout=30, what="no transfer shown")
    time.sleep(1.0)
    e.sensor("expose")


with engine_rig() as rig:
    e = EngineRig(rig, script=[f"stall_pass high {STALL_AFTER}"], settings={"ImageType": 2})
    rig.reg_add(KEY + r"\Location", "FinalLocation", r"C:\zqtest\images")
    images = rig.work / "images"
    e.start()
    expose(e)

    rig.wait_for(lambda: [l for l in e.sim_log() if " stalls" in l], timeout=60, what="the HIGH pass stalling")
    stalled_at = time.monotonic()  # the read stalled no later than this
    window, retry = rig.wait_for(lambda: transfer_dialog(rig), timeout=10, what="the progress dialog")
    assert window["visible"] and not retry["visible"], (window, retry)
    time.sleep(max(0.0, stalled_at + STILL_STAND_MS / 1000 - 2 - time.monotonic()))
    assert not transfer_dialog(rig)[1]["visible"], "RETRY shown before the progress stood still long enough"
    rig.wait_for(lambda: transfer_dialog(rig)[1]["visible"], timeout=15, what="RETRY shown")
    assert e.check_threads()["poll"] == {1}, e.threads()

    polls = len(e.requests("B"))
    rig.click(id=IDC_RETRY, hwnd=window["hwnd"])
    rig.wait_for(lambda: ("poll", "end", 1) in e.threads(), timeout=10, what="the old poll thread ending")
    e.sensor(f"stall_pass high {SECOND_STALL_AFTER} nocancel")
    assert ("poll", "abandoned", 1) not in e.threads(), "a cancelled read lets the old thread end by itself"
    # The new thread's transfer moves the progress: the old dialog's RETRY goes again.
    rig.wait_for(lambda: retry_hidden(rig, window["hwnd"]), timeout=15,
                 what="RETRY hidden once the progress moves")
    rig.wait_for(lambda: len([l for l in e.sim_log() if " stalls" in l]) == 2, timeout=30,
                 what="the repetition stalling")
    e.sensor("clear stall_pass")
    new_poll = e.check_threads()["poll"]
    assert len(new_poll) == 1 and 1 not in new_poll, e.threads()
    rig.wait_for(lambda: len(e.requests("B")) >= polls + 3, timeout=20, what="polls going on")

    # The image is still in the sensor: the new poll thread reads it whole.
    first = rig.wait_for(lambda: image_files(images), timeout=60, what="the image read anew")[0]
    whole_image(first)
    rig.wait_gone(cls="#32770", title=TITLE, timeout=20)

    expose(e)
    second = rig.wait_for(lambda: image_files(images)[1:], timeout=90, what="a second image")[0]
    whole_image(second)

    log = e.sim_log()
    assert not [l for l in log if "overlap" in l], [l for l in log if "overlap" in l]
    # Four HIGH passes (the stalled one; its repetition, cut by the empty read that ends its
    # stall; the repetition's retry; the second exposure) and two LOW ones: the retired thread
    # sent nothing after its stall, and the cut pass was never taken for an image.
    assert (len(e.requests("H")), len(e.requests("I"))) == (4, 2), (e.requests("H"), e.requests("I"))
    assert not rig.boxes(), rig.boxes()
    e.quit()
    print("image transfer stall: ok")
