"""Files in FinalLocation that no client can use, ahead of real images, under Wine: an empty
file, a cut TIFF, a head of no known kind, a RAW1 head without pixels and a file its writer
holds open. Each is answered once and never stops the real images after it from reaching a
client with their bitmaps, in Mode 1 and in Mode 2, in a run and after a restart (which
offers every file anew); the files that are kept stay for the imaging application,
IsImageGrabbed comes back to 0, and the empty file's box shows once per run."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

from engine_rig import TITLE, engine_rig  # noqa: E402
from hostile_rig import IMAGES, automation_service  # noqa: E402
from image_road import image_head  # noqa: E402
from service_rig import shown_properties  # noqa: E402

PROBE = "image-delivery-probe.exe"
OK, NONE, NO_FILE, NO_RESOURCE, OPEN_FAILED = "0", "1", "2", "3", "4"
MAPPING_BOX = ("ERROR", "V820 getimg:CreateFileMapping error ")


def cut_tiff():
    """The service's 8-bit TIFF head promising 40 x 30 pixels, cut after 20 of them."""
    def entry(tag, value):
        return struct.pack("<HHIHH", tag, 3, 1, value, 0)
    head = b"II" + struct.pack("<HIH", 42, 8, 9)
    head += b"".join(entry(t, v) for t, v in [(277, 1), (280, 0), (281, 255), (262, 1), (255, 1),
                                              (256, 40), (257, 30), (258, 8), (273, 122)])
    return head + struct.pack("<I", 0) + bytes(20)


# (what, file name, bytes, GetImage's answer, kept in the folder, box shown by the call)
UNUSABLE = [
    ("empty", "KVL00000.TIF", b"", NO_RESOURCE, True, MAPPING_BOX),
    ("cut", "KVL00001.TIF", cut_tiff(), NO_FILE, True, None),
    ("head of no known kind", "KVL00002.TIF", b"\x00\xffGARBAGE" * 40, NO_FILE, False, None),
    ("no pixels", "KVL00003.RAW", b"RAW1" + struct.pack("<IIB3x", 0, 1100, 2) + bytes(64), NO_FILE, True, None),
    ("held open by its writer", "KVL00004.TIF", cut_tiff(), OPEN_FAILED, True, None),
]
HELD = "KVL00004.TIF"


def bitmap_bytes(image_file, mode):
    """The size of the bitmap GetImage makes of a file of ours in this mode."""
    width, height, _, _ = image_head(image_file.read_bytes())
    stride = (width + 3) // 4 * 4 if mode == 1 else width
    return str(stride * height + (1064 if mode == 1 else 40)), str(height)


def message_boxes(rig, service_pid):
    """The service's message boxes showing, its own dialogs (progress, coded messages) aside."""
    return [b for b in rig.boxes() if b["pid"] == service_pid and b["title"] != TITLE]


def take_all(rig, mode, service_pid):
    """GetImage calls in client processes until one answers 1 (nothing waits): the answers
    as (result, file name, bitmap bytes, bitmap height), and every box the calls brought up,
    answered."""
    answers, boxes = [], []
    for _ in range(12):
        client = rig.start("automation-client.exe", "getimage", "Zqstart.zqusb", str(mode), "ref")

        def ended_or_box():
            if client.exit_code() is not None:
                return "ended"
            return message_boxes(rig, service_pid)
        while True:
            seen = rig.wait_for(ended_or_box, timeout=60, what="the call's end or a box")
            if seen == "ended":
                break
            for box in seen:
                boxes.append((box["title"], box["text"]))
                rig.click(id=1, hwnd=box["hwnd"])
            rig.wait_for(lambda: not [b for b in rig.boxes() if b["hwnd"] in {s["hwnd"] for s in seen}],
                         timeout=20, what="the box closed")
        assert client.exit_code() == 0, client.output()
        got = dict(line.rstrip("\r").partition(" ")[::2] for line in client.output().splitlines())
        answers.append((got["result"], got["path"].rpartition("\\")[2], got.get("bytes"), got.get("height")))
        if got["result"] == NONE:
            return answers, boxes
    raise AssertionError(f"GetImage never ran out of files: {answers}")


def sensor_ready(rig):
    """The sensor in stand-by, present, ready for an exposure and holding no image."""
    return shown_properties(rig)["StatusFW"] & 0x0C1F == 0x0414


def expose(rig, e, folder):
    """One exposure, once the sensor takes it, to its new image file."""
    rig.wait_for(lambda: sensor_ready(rig), timeout=60, what="the sensor ready")
    before = set(folder.glob("KVL*"))
    e.sensor("expose")
    return rig.wait_for(lambda: next(iter(set(folder.glob("KVL*.TIF")) - before), None), timeout=90,
                        what="a new image file")


def expected(mode, files, real):
    """What the calls of one run answer: each unusable file still in the folder once, then
    each real image with its bitmap, then nothing."""
    answers = [(result, name, None, None) for _, name, _, result, _, _ in UNUSABLE if name in files]
    answers += [(OK, image.name) + bitmap_bytes(image, mode) for image in real]
    return answers + [(NONE, "", None, None)]


def check_run(rig, e, folder, mode, real):
    files = {p.name for p in folder.iterdir()}
    answers, boxes = take_all(rig, mode, e.service.pid)
    assert answers == expected(mode, files, real), (mode, answers)
    assert boxes == [MAPPING_BOX], boxes  # once for the empty file, never again in this run
    assert shown_properties(rig)["IsImageGrabbed"] == 0
    for what, name, _, _, kept, _ in UNUSABLE:
        assert (folder / name).exists() == kept, what
    assert not message_boxes(rig, e.service.pid)


def main():
    with engine_rig() as rig:
        e = automation_service(rig, extra=(PROBE,))
        folder = rig.work / "images"
        for _, name, data, _, _, _ in UNUSABLE:
            (folder / name).write_bytes(data)
        holder = rig.start(PROBE, "hold", rf"{IMAGES}\{HELD}", "600000")
        rig.wait_for(lambda: "held" in holder.output(), timeout=20, what="file held")

        # First run, Mode 1: two real images after the unusable files.
        e.start()
        real = [expose(rig, e, folder), expose(rig, e, folder)]
        assert [p.name for p in real] == ["KVL00005.TIF", "KVL00006.TIF"], real
        rig.wait_for(lambda: shown_properties(rig)["IsImageGrabbed"] == 1, timeout=30, what="the image ready")
        check_run(rig, e, folder, 1, real)
        e.quit()

        # After a restart every file counts as unread again; Mode 2, and one new image.
        e.write_script([])  # the new sensor starts without the last run's exposures
        e.start()
        rig.wait_for(lambda: shown_properties(rig)["IsImageGrabbed"] == 2, timeout=60, what="files waiting")
        real.append(expose(rig, e, folder))
        check_run(rig, e, folder, 2, real)
        e.quit()
        holder.kill(0)
        print("unusable files: ok")


if __name__ == "__main__":
    main()
