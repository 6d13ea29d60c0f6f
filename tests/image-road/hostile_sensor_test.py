"""A clinic's bad day at the sensor, under Wine with the simulated sensor: a stall that ends
with an empty read, passes cut short, unplugs in the middle of a pass, an identity beyond any
memory, a folder at the length limit and one past it. Each row of the table runs between two
healthy images, which come whole and leave Status at 0: a cut image is never stored, and an
image that is lost or cannot be written is told, once."""
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

import image_road  # noqa: E402
from engine_rig import engine_rig  # noqa: E402
from hostile_rig import (IMAGES, answer_boxes, automation_service, boxes, dismiss_messages,  # noqa: E402
                         files_in, messages, polls_go_on, upper_text)
from service_rig import client, shown_properties  # noqa: E402
LOST = ("ERROR", "V703 Error Transfering image.Image Lost")
LOW_NOT_SENT = ("ERROR", "V834 Command LOW error")
HIGH_NOT_SENT = ("ERROR", "V833 Command HIGH error")
CANNOT_BE_USED = "257"  # the coded message of a sensor that is there but cannot be used
# A folder whose image paths are 259 characters long, the most the platform takes, and one
# whose image paths would be 260.
AT_LIMIT = "C:\\zqtest\\l\\" + "a" * (259 - len("C:\\zqtest\\l\\") - len("\\KVL00000.TIF"))
PAST_LIMIT = AT_LIMIT + "b"


def location(e, folder):
    os.makedirs(e.rig.host_path(folder), exist_ok=True)
    status, lines = client(e.rig, "set", "Zqstart.zqusb", "FinalLocation", folder)
    assert status == 0, lines


def expose(e):
    """An exposure once the sensor is ready in stand-by with its resolution set, and no
    transfer or box is showing."""
    e.rig.wait_for(lambda: shown_properties(e.rig).get("SensorType") == 5 and not boxes(e),
                   timeout=60, what="the sensor ready")
    e.wait_ready()
    time.sleep(1.0)
    e.sensor("expose")


def whole_image(path):
    width, height, depth, pixels = image_road.read_image_file(path)
    assert (width, height, depth) == (1000, 1100, 2), (path, width, height, depth)
    assert len(pixels) == width * height * 2, (path, len(pixels))
    image_road.check_phantom(pixels, width, height)


def healthy(e, folder=IMAGES):
    """One exposure gives one more whole image file, announced, and Status 0."""
    before = files_in(e, folder)
    expose(e)
    e.rig.wait_for(lambda: len(files_in(e, folder)) > len(before), timeout=90, what="a healthy image")
    polls_go_on(e, 3)
    after = files_in(e, folder)
    assert len(after) == len(before) + 1, (before, after)
    whole_image(Path(e.rig.host_path(folder)) / after[-1])
    assert shown_properties(e.rig)["Status"] == 0
    assert not boxes(e), boxes(e)


def stalls(e):
    return len([l for l in e.sim_log() if "stalls uncancellable" in l])


def expose_into_stall(e, kind, at):
    """An exposure whose `kind` pass stalls at `at` bytes until the sensor is unplugged or the
    stall cleared; returns once the read stalls."""
    before = stalls(e)
    e.sensor(f"stall_pass {kind} {at} nocancel")
    expose(e)
    e.rig.wait_for(lambda: stalls(e) > before, timeout=60, what=f"the {kind} pass stalling")


def stall_ended_by_empty_read(e):
    expose_into_stall(e, "high", 200000)
    e.sensor("clear stall_pass")


def high_cut_three_times(e):
    passes = len(e.requests("H")), len(e.requests("I"))
    e.sensor("cut_pass high 200000 3")
    expose(e)
    answer_boxes(e, [LOST])
    # The image told lost is not read again, and nothing is stored after the box.
    polls_go_on(e, 10)
    assert (len(e.requests("H")), len(e.requests("I"))) == (passes[0] + 3, passes[1]), passes


def unplug_in_stall(kind):
    def run(e):
        expose_into_stall(e, kind, 100000)
        e.sensor("unplug")
        answer_boxes(e, [LOW_NOT_SENT if kind == "low" else HIGH_NOT_SENT])
        e.sensor("plug")
        polls_go_on(e)
        dismiss_messages(e)  # the warnings of a sensor that went away and came back
    return run


def identity_beyond_memory(e):
    highs, resolutions = len(e.requests("H")), len(e.requests("E"))
    e.sensor("identity width=65535 height=65535", "replug")
    e.rig.wait_for(lambda: messages(e, CANNOT_BE_USED), timeout=60, what="the sensor told unusable")
    e.rig.wait_for(lambda: len(e.requests("E")) > resolutions, timeout=60, what="resolution sent")
    time.sleep(1.0)
    e.sensor("expose")
    polls_go_on(e, 15)
    # Never read with the sizes of the sensor before, no box: told once, in Status too.
    assert len(e.requests("H")) == highs and not boxes(e), (e.requests("H")[highs:], boxes(e))
    assert len(messages(e, CANNOT_BE_USED)) == 1 and shown_properties(e.rig)["Status"] == 101, messages(e)
    # The image stays in the sensor; once it names a size it can send, the image is read.
    e.sensor("identity width=1036 height=1100")
    dismiss_messages(e)
    assert e.service.running()


def folder_at_the_limit(e):
    location(e, AT_LIMIT)
    healthy(e, AT_LIMIT)
    assert files_in(e, AT_LIMIT) == ["KVL00000.TIF"], files_in(e, AT_LIMIT)
    location(e, IMAGES)


def folder_past_the_limit(e):
    location(e, PAST_LIMIT)
    expose(e)
    dialog = e.rig.wait_for(lambda: [w for w in e.dialogs() if upper_text(e, w)], timeout=90,
                            what="the write-failed message")[0]
    # The failure stands for clients too, poll after poll, and nothing is left in the folder.
    for _ in range(2):
        polls_go_on(e)
        props = shown_properties(e.rig)
        assert props["Status"] == 200, props
    assert files_in(e, PAST_LIMIT) == [], files_in(e, PAST_LIMIT)
    e.rig.click(id=1, hwnd=dialog["hwnd"])
    location(e, IMAGES)


# (row, what it does, new image files from its own exposure)
ROWS = [
    ("HIGH pass stalls at 200,000 bytes, the stall ends with an empty read", stall_ended_by_empty_read, 1),
    ("HIGH pass cut at 200,000 bytes three times: lost, and nothing stored after the box", high_cut_three_times, 0),
    ("LOW pass cut by an unplug", unplug_in_stall("low"), 0),
    ("unplug during a stalled HIGH pass", unplug_in_stall("high"), 0),
    ("identity of 65535 x 65535 and a replug", identity_beyond_memory, 1),
    ("folder whose image paths are 259 characters", folder_at_the_limit, 0),
    ("folder whose image paths would be 260 characters", folder_past_the_limit, 0),
]


def main():
    with engine_rig() as rig:
        e = automation_service(rig, settings={"ImageType": 2})
        e.start()
        healthy(e)
        for name, run, new_files in ROWS:
            print("row:", name, flush=True)
            before = files_in(e, IMAGES)
            run(e)
            if new_files:
                rig.wait_for(lambda: len(files_in(e, IMAGES)) >= len(before) + new_files, timeout=90,
                             what=f"{name}: its image")
            polls_go_on(e)
            after = files_in(e, IMAGES)
            assert len(after) == len(before) + new_files, (name, before, after)
            for added in after[len(before):]:
                whole_image(Path(rig.host_path(IMAGES)) / added)
            assert not [f for f in after if not f.startswith("KVL")], (name, after)
            healthy(e)
        assert "short HIGH pass" in e.read(r"C:\status.log")
        e.check_threads()
        e.quit()
        print("hostile sensor: ok")


if __name__ == "__main__":
    main()
