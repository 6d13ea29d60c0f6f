"""What the hostile-day tests share: the engine rig's service registered for automation
clients, writing its images into one folder and starting no imaging application, and what
they read back of it (boxes, coded messages, image files)."""
import os
from pathlib import Path

import image_road
from engine_rig import KEY, SERVICE, TITLE, EngineRig
from winerig import RigError

IMAGES = r"C:\zqtest\images"


def automation_service(rig, settings=None, extra=()):
    """An EngineRig with the automation client (and `extra` programs) installed, the service
    registered and its image folder made; the service is not started yet."""
    e = EngineRig(rig, settings=settings)
    rig.install("automation-client.exe", *extra)
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(KEY + r"\Location", "FinalLocation", IMAGES)
    rig.reg_add(KEY + r"\Location", "ProgramPath", "")
    (rig.work / "images").mkdir()
    return e


def boxes(e):
    """Message boxes showing, the service's own dialogs (progress, coded messages) aside."""
    return [b for b in e.rig.boxes() if b["title"] != TITLE]


def upper_text(e, dialog):
    """The upper line of a coded message dialog; empty for the other dialogs, and for one
    that closed meanwhile (the progress dialog closes at a poll)."""
    try:
        return "".join(t["text"] for t in e.rig.texts(hwnd=dialog["hwnd"]) if t.get("id") == 227)
    except RigError:
        return ""


def messages(e, code=None):
    """The upper lines of the coded message dialogs showing (those of that code, given as
    the decimal string id the English library shows in brackets, e.g. "257")."""
    texts = [text for text in (upper_text(e, w) for w in e.dialogs()) if text]
    return [t for t in texts if code is None or f"[{code}]" in t]


def dismiss_messages(e):
    for dialog in e.dialogs():
        e.rig.click(id=1, hwnd=dialog["hwnd"])


def answer_boxes(e, expected, timeout=60):
    """Waits for the boxes (caption, text) in this order, checks each and presses its OK."""
    seen = []
    for caption, text in expected:
        box = e.rig.wait_for(lambda: boxes(e), timeout=timeout, what=f"box {text!r}")[0]
        seen.append((box["title"], box["text"]))
        e.rig.click(id=1, hwnd=box["hwnd"])
        e.rig.wait_gone(timeout=10, cls="#32770", title=box["title"])
    assert seen == list(expected), seen


def files_in(e, folder=IMAGES):
    return sorted(os.listdir(e.rig.host_path(folder)))


def polls_go_on(e, count=5):
    polls = len(e.requests("B"))
    e.rig.wait_for(lambda: len(e.requests("B")) >= polls + count, timeout=30, what="polls going on")


def phantom(e, width, height):
    """The phantom as the service files it with no stretch: width x height 16-bit levels."""
    name = f"phantom-{width}x{height}.raw"
    path = e.rig.work / name
    if not path.exists():
        if not (e.rig.work / "phantom-image.exe").exists():
            e.rig.install("phantom-image.exe")
        assert e.rig.run("phantom-image.exe", str(width), str(height), rf"{e.rig.work_win}\{name}") == 0
    return path.read_bytes()


def image_equals_phantom(e, name, width, height, folder=IMAGES):
    """The image file is the phantom of that size, pixel for pixel (16-bit TIFF, no stretch)."""
    got_width, got_height, depth, pixels = image_road.read_image_file(Path(e.rig.host_path(folder)) / name)
    assert (got_width, got_height, depth) == (width, height, 2), (name, got_width, got_height, depth)
    expected = phantom(e, width, height)
    assert len(pixels) == len(expected), (name, len(pixels), len(expected))
    if pixels != expected:
        wrong = next(i for i in range(0, len(expected), 2) if pixels[i:i + 2] != expected[i:i + 2]) // 2
        raise AssertionError(f"{name}: pixel ({wrong % width}, {wrong // width}) differs from the phantom")
