"""What the test program's Wine tests and the demo share: the service with the simulated
sensor ready, the test program started beside it, its Image Grab dialog found on the
screen, and the view and histogram it must show for an image file, computed here by the
program's own rules."""
import os
import re
import subprocess
import sys

SOURCE = os.environ.get("ZQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "zqstart", "tests"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "image-road"))

import image_road  # noqa: E402
import sim_service  # noqa: E402
from service_rig import SETTINGS_KEY, TRAY, install_service  # noqa: E402,F401  (TRAY for its users)
from winerig import DRAWN_TEXTS_ENV  # noqa: E402

SERVICE = "zqstart-sim.exe"
UVOTEST = "uvotest.exe"
IMAGES = r"C:\zqtest\images"
MAIN_TITLE = "Uvotest"
GRAB_TITLE = "Image Grab"


def start_service(rig, script_lines=()):
    """The service with the simulated sensor, registered, its images in IMAGES; returns
    the process once the sensor is ready in stand-by."""
    install_service(rig)
    rig.install(SERVICE, UVOTEST)
    image_road.prepare(rig, script_lines)
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", IMAGES)
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "ProgramPath", "")
    (rig.work / "images").mkdir(exist_ok=True)
    return sim_service.start_ready(rig, SERVICE)


def start_uvotest(rig, *args):
    """Starts the test program (drawn texts traced) and waits for its main dialog."""
    program = rig.start(UVOTEST, *args, env=DRAWN_TEXTS_ENV)
    rig.wait_window(title=MAIN_TITLE, pid=program.pid, timeout=30)
    return program


def child_text(rig, control_id, **sel):
    return next(t["text"] for t in rig.texts(**sel) if t.get("id") == control_id)


STATUS_RESULT_IDS = [1002, 1004, 1006, 1008, 1010]


def status_lines(rig, program):
    """Opens the Test dialog, reads its five result lines, closes it."""
    rig.click("Test", title=MAIN_TITLE, pid=program.pid)
    test = rig.wait_window(title="Test", pid=program.pid, timeout=20)
    rig.wait_for(lambda: child_text(rig, 1002, hwnd=test["hwnd"]) != "Not tested", timeout=20,
                 what="the status test")
    lines = [child_text(rig, i, hwnd=test["hwnd"]) for i in STATUS_RESULT_IDS]
    rig.click(id=1, hwnd=test["hwnd"])
    rig.wait_gone(title="Test", pid=program.pid, timeout=20)
    return lines


def drawn(program, prefix):
    """The last text the program drew that starts with prefix, or None."""
    texts = [t for t in program.drawn_texts() if t[2].startswith(prefix)]
    return texts[-1] if texts else None


def wait_image_count(rig, program, count, timeout=90):
    want = f"Number of images :  {count} "
    return rig.wait_for(lambda: any(t[2] == want for t in program.drawn_texts()),
                        timeout=timeout, what=f"'{want}' drawn")


def view_size(program):
    m = re.match(r"View dimensions : (\d+) X (\d+)", drawn(program, "View dimensions")[2])
    return int(m.group(1)), int(m.group(2))


def bitmap_rows(data):
    """The 8-bit rows (top-down) the program makes of an image file's bytes."""
    width, height, depth, pixels = image_road.image_head(data)
    if depth == 2:
        samples = [(pixels[i] | pixels[i + 1] << 8) >> 4 & 0xFF for i in range(0, 2 * width * height, 2)]
    else:
        samples = list(pixels[:width * height])
    return width, height, [samples[r * width:(r + 1) * width] for r in range(height)]


def expected_view(data, view_width, view_height):
    """The view's rows (top-down), nearest neighbour, and its 256-bin histogram."""
    width, height, rows = bitmap_rows(data)
    columns = [x * width // view_width for x in range(view_width)]
    view, histogram = [], [0] * 256
    for y in range(view_height):
        source = rows[y * height // view_height]
        row = [source[c] for c in columns]
        for v in row:
            histogram[v] += 1
        view.append(row)
    return view, histogram


class Screen:
    """A screenshot as RGB pixels."""

    def __init__(self, png):
        ppm = subprocess.run(["convert", str(png), "ppm:-"], check=True, capture_output=True,
                             timeout=60).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self.data = ppm[m.end():]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])


def window_geometry(rig, title):
    """(x, y, width, height) of the window's X window on the display."""
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", rig.display], check=True,
                         capture_output=True, text=True, timeout=20).stdout
    for line in out.splitlines():
        m = re.search(r'"(.*?)".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)', line)
        if m and m.group(1) == title:
            return int(m.group(6)), int(m.group(7)), int(m.group(2)), int(m.group(3))
    raise AssertionError(f"no X window {title!r}:\n{out}")


def window_origin(rig, title):
    """The top-left corner of the window's X window on the display."""
    return window_geometry(rig, title)[:2]


def save_window_picture(rig, title, png):
    """The window as it shows on the display, cut out of a screenshot, as PNG."""
    x, y, width, height = window_geometry(rig, title)
    screen = rig.screenshot("window.png")
    subprocess.run(["convert", str(screen), "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(png)],
                   check=True, timeout=60)
    return png


def find_client_origin(screen, near, view):
    """Where the view's top-left pixel lies on the screen: searched from the window's
    corner over its frame, matching the view's first rows."""
    x0, y0 = near
    probe = [(x, y) for y in range(0, min(4, len(view))) for x in range(0, min(24, len(view[0])))]
    for dy in range(0, 60):
        for dx in range(0, 30):
            ox, oy = x0 + dx, y0 + dy
            if all(screen.at(ox + x, oy + y) == (view[y][x],) * 3 for x, y in probe):
                return ox - 10, oy - 10  # the view starts at (10, 10) of the client area
    raise AssertionError("the view is not on the screen")
