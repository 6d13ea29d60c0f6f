"""How a transfer ends tells the truth, under Wine with the simulated sensor: passes cut on all
but the last attempt give a whole image and no box; cut on the last attempt too, the image is
told lost once and nothing is stored after the box. A pass stalled past what a cancel can end,
then RETRY: the new poll thread leaves the device alone while the stuck read is out, and once
the stall clears the image is read whole; if the sensor goes instead, the image is told lost.
A recovery whose bring-up throws leaves a client's put of Enable free. Each row runs between
two healthy images, and every image stored equals the phantom pixel for pixel (16-bit TIFF
with the corrections off); HIGH and LOW commands and boxes are counted per exposure."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

from engine_rig import TITLE, engine_rig  # noqa: E402
from hostile_rig import (answer_boxes, automation_service, boxes, dismiss_messages, files_in,  # noqa: E402
                         image_equals_phantom, polls_go_on)
from service_rig import client, shown_properties  # noqa: E402
from winerig import RigError  # noqa: E402

LOST = ("ERROR", "V703 Error Transfering image.Image Lost")
WIDTH, HEIGHT = 1000, 1100       # the default identity: 1036 x 1100, 36 dark columns
HIGH_BYTES = 1036 * 1100         # a whole HIGH pass; the LOW pass is half of it
IDC_RETRY = 230
SETTINGS = {"ImageType": 2, "StretchEnable": 0, "Equalize": 0, "Despeckle": 0, "Logarithmic": 0}


def counts(e):
    return len(e.requests("H")), len(e.requests("I"))


def expose(e):
    """An exposure once the sensor is ready in stand-by with its resolution set, and no
    transfer or box is showing."""
    e.rig.wait_for(lambda: shown_properties(e.rig).get("SensorType") == 5 and not boxes(e),
                   timeout=60, what="the sensor ready")
    e.rig.wait_for(lambda: e.requests("E"), timeout=60, what="resolution sent")
    time.sleep(1.0)
    e.sensor("expose")


def new_image(e, before):
    """The one image file the exposure added, the phantom pixel for pixel."""
    e.rig.wait_for(lambda: len(files_in(e)) > len(before), timeout=90, what="the image")
    polls_go_on(e, 3)
    added = [f for f in files_in(e) if f not in before]
    assert len(added) == 1, added
    image_equals_phantom(e, added[0], WIDTH, HEIGHT)
    (e.rig.work / "images" / added[0]).unlink()  # no unread image waits at the next bring-up


def nothing_stored_after(e, before):
    polls_go_on(e, 10)
    assert files_in(e) == before, files_in(e)


def cut(kind, attempts_cut):
    """The pass cut one byte short of whole on that many attempts."""
    at = HIGH_BYTES - 1 if kind == "high" else HIGH_BYTES // 2 - 1

    def run(e, before):
        e.sensor(f"cut_pass {kind} {at} {attempts_cut}")
        expose(e)
        if attempts_cut < 3:
            new_image(e, before)
        else:
            answer_boxes(e, [LOST])
            nothing_stored_after(e, before)
    return run


def exposed_while_lost_shows(e, before):
    """The image told lost stays in the sensor; an exposure taken while the box still shows
    replaces it and is read whole."""
    e.sensor(f"cut_pass high {HIGH_BYTES - 1} 3")
    expose(e)
    box = e.rig.wait_for(lambda: boxes(e), timeout=60, what="the lost image")[0]
    assert (box["title"], box["text"]) == LOST, box
    time.sleep(1.0)
    e.sensor("expose")
    new_image(e, before)
    e.rig.click(id=1, hwnd=box["hwnd"])
    e.rig.wait_gone(timeout=10, hwnd=box["hwnd"])


def stalls(e):
    return len([l for l in e.sim_log() if "stalls uncancellable" in l])


def retry_button(e):
    """The RETRY button of a progress dialog when it shows, else None."""
    for window in e.rig.windows(cls="#32770", title=TITLE):
        try:
            for child in e.rig.texts(hwnd=window["hwnd"])[1:]:
                if child["id"] == IDC_RETRY and child["visible"]:
                    return window
        except RigError:  # closed since it was listed
            continue
    return None


def stall_and_retry(e, kind):
    """A pass stalled past a cancel, then RETRY; returns once the poll thread was replaced and
    its stuck read abandoned."""
    stalled = stalls(e)
    e.sensor(f"stall_pass {kind} 100000 nocancel")
    expose(e)
    e.rig.wait_for(lambda: stalls(e) > stalled, timeout=60, what=f"the {kind} pass stalling")
    dialog = e.rig.wait_for(lambda: retry_button(e), timeout=30, what="RETRY shown")
    abandoned = [t for t in e.threads() if t[1] == "abandoned"]
    e.rig.click(id=IDC_RETRY, hwnd=dialog["hwnd"])
    e.rig.wait_for(lambda: len([t for t in e.threads() if t[1] == "abandoned"]) > len(abandoned), timeout=30,
                   what="the stuck poll thread abandoned")
    # The poll thread that took over leaves the device alone while the stuck read is out.
    log = len(e.sim_log())
    time.sleep(2.0)
    assert not [l for l in e.sim_log()[log:] if " write " in l or " read " in l], e.sim_log()[log:]


def retry_then_clear(kind):
    def run(e, before):
        stall_and_retry(e, kind)
        e.sensor("clear stall_pass")
        new_image(e, before)
        assert shown_properties(e.rig)["Status"] == 0
    return run


def retry_then_unplug(kind):
    def run(e, before):
        stall_and_retry(e, kind)
        e.sensor("unplug")
        answer_boxes(e, [LOST])
        e.sensor("plug")
        polls_go_on(e)
        dismiss_messages(e)  # the warnings of a sensor that went away and came back
        nothing_stored_after(e, before)
    return run


def recovery_that_throws(e, before):
    e.sensor("replug", "fault throw 1")
    e.rig.wait_for(lambda: ("poll", "exception") in [t[:2] for t in e.threads()], timeout=60,
                   what="the recovery's bring-up throwing")
    assert [l for l in e.sim_log() if "write throws" in l]
    polls_go_on(e)
    started = time.monotonic()
    for value in ("0", "1"):
        status, lines = client(e.rig, "set", "Zqstart.zqusb", "Enable", value, timeout=30)
        assert status == 0, lines
    assert time.monotonic() - started < 20, "a put of Enable waited on the failed recovery"
    polls_go_on(e)
    dismiss_messages(e)


# (row, what it does, (HIGH, LOW) commands its exposure makes)
ROWS = [
    ("HIGH pass cut on two attempts, whole on the last", cut("high", 2), (3, 1)),
    ("HIGH pass cut on the last attempt too: lost, nothing stored", cut("high", 3), (3, 0)),
    ("HIGH pass cut on the last attempt too, exposed again while the box shows", exposed_while_lost_shows, (4, 1)),
    ("LOW pass cut on two attempts, whole on the last", cut("low", 2), (1, 3)),
    ("LOW pass cut on the last attempt too: lost, nothing stored", cut("low", 3), (1, 3)),
    ("HIGH pass stalls past a cancel, RETRY, the stall clears", retry_then_clear("high"), (2, 1)),
    ("LOW pass stalls past a cancel, RETRY, the stall clears", retry_then_clear("low"), (2, 2)),
    ("HIGH pass stalls past a cancel, RETRY, unplug and plug", retry_then_unplug("high"), (1, 0)),
    ("LOW pass stalls past a cancel, RETRY, unplug and plug", retry_then_unplug("low"), (1, 1)),
    ("the recovery's bring-up throws", recovery_that_throws, (0, 0)),
]


def healthy(e):
    before, passes = files_in(e), counts(e)
    expose(e)
    new_image(e, before)
    assert counts(e) == (passes[0] + 1, passes[1] + 1), (passes, counts(e))
    assert shown_properties(e.rig)["Status"] == 0 and not boxes(e), boxes(e)


def main():
    with engine_rig() as rig:
        e = automation_service(rig, settings=SETTINGS)
        e.start()
        healthy(e)
        for name, run, passes in ROWS:
            print("row:", name, flush=True)
            before, commands = files_in(e), counts(e)
            run(e, before)
            made = tuple(after - b for after, b in zip(counts(e), commands))
            assert made == passes, (name, made)
            assert not boxes(e), (name, boxes(e))
            assert not [l for l in e.sim_log() if "overlap" in l], name
            healthy(e)
        e.check_threads()
        e.quit()
        print("hostile transfer: ok")


if __name__ == "__main__":
    main()
