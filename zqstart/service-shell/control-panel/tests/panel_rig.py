"""What the control panel's Wine tests share: the service with the simulated sensor,
opening the panel from the tray, reading it with panel-probe.exe, and colours from
screenshots."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
import sim_service  # noqa: E402
from sim_service import CONFIG_FOLDER, SETTINGS_KEY, TRAY, sim_log, wait_sensor_ready as wait_ready  # noqa: E402,F401
from sim_service import quit as quit_service  # noqa: E402,F401

SERVICE = "zqstart-sim.exe"
TITLE = "Kelvane USB Control Panel"  # the default Title, the panel's caption
ID_STATUS, ID_CONFIGURE, ID_INFORMATION = 0x8000, 0x8001, 0x8003
WM_TRAYICON, WM_LBUTTONDOWN = 0x400, 0x201
SCREENS = Path(os.environ["ZQ_DIST_DIR"]).parent / "screens"

# Page colours as the pages name them.
RED, GREEN, YELLOW, ORANGE, GREY = (255, 0, 0), (0, 155, 0), (255, 255, 0), (255, 128, 0), (210, 210, 210)


def install(rig, script=("timing powerup=100 warmup=300",), settings=None,
            languages=("lang/kvlengls.dll",)):
    """The sim service, the probe and language libraries (the English fixture, whose texts
    carry their ids; or shipped ones by their names); `settings` are DWORD values of the
    Settings section written before the start."""
    sim_service.install(rig, SERVICE, script, language=False)
    rig.install("automation-client.exe", "panel-probe.exe")
    rig.install(*languages, dest=CONFIG_FOLDER)
    for name, value in (settings or {}).items():
        rig.reg_add(SETTINGS_KEY + r"\Settings", name, value, kind="REG_DWORD")


def start(rig):
    return sim_service.start(rig, SERVICE, timeout=30)


def take_image(rig, path=r"C:\kvltemp\KVL00000.TIF"):
    """An exposure, repeated until the image file exists: one made while the service is
    still configuring the sensor is lost to the sensor's new settings."""
    import time
    last = [0.0]

    def written():
        if rig.host_path(path).exists():
            return True
        if time.monotonic() - last[0] > 8:
            sim_service.add_to_script(rig, "expose")
            last[0] = time.monotonic()
        return False
    rig.wait_for(written, timeout=90, what="an image written")


def probe(rig, *args):
    status, out, err = rig.wine(r"C:\zqtest\panel-probe.exe", *map(str, args), timeout=30)
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    return status, (lines[0] if lines else {"error": err})


def panel_state(rig):
    status, state = probe(rig, "state", TITLE)
    return state if status == 0 else None


def open_panel(rig, command=ID_STATUS):
    rig.send_command(command, cls=TRAY)
    return rig.wait_for(lambda: panel_state(rig), timeout=30, what="the control panel", interval=0.3)


def panels(rig):
    return [w for w in rig.windows(cls="#32770", title=TITLE) if w["visible"]]


def close_panel(rig):
    rig.click(id=214, cls="#32770", title=TITLE)
    rig.wait_gone(cls="#32770", title=TITLE, timeout=20)


def choose_page(rig, page):
    status, result = probe(rig, "tab", TITLE, page)
    assert status == 0 and result["page"] == page, result
    return rig.wait_for(lambda: (lambda s: s if s and s["page"] == page else None)(panel_state(rig)),
                        what=f"page {page}", interval=0.3)


class Screen:
    """One screenshot of the display, read once: its pixels by area, and kept as PNG."""

    def __init__(self, rig, name="check.ppm"):
        self.rig = rig
        self.path = rig.screenshot(name)
        data = self.path.read_bytes()
        # Binary PPM: "P6", width, height, maximum value, one blank, then RGB bytes.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        assert fields[0] == b"P6" and fields[3] in (b"255", b"65535"), fields
        self.width, self.height = int(fields[1]), int(fields[2])
        samples = data[at + 1:]
        # 16-bit samples are big-endian: their high bytes are the 8-bit values.
        self.rgb = samples if fields[3] == b"255" else samples[0::2]

    def pixels(self, area):
        """{(r, g, b): count} of a screen area (x, y, width, height)."""
        x, y, width, height = area
        counts = {}
        for row in range(max(y, 0), min(y + height, self.height)):
            line = self.rgb[3 * (row * self.width + x):3 * (row * self.width + x + width)]
            for i in range(0, len(line), 3):
                colour = (line[i], line[i + 1], line[i + 2])
                counts[colour] = counts.get(colour, 0) + 1
        return counts

    def keep(self, name):
        """This screenshot as PNG in the test's logs and in build/screens."""
        png = self.rig.logs / name
        subprocess.run(["convert", str(self.path), str(png)], check=True, timeout=60)
        SCREENS.mkdir(parents=True, exist_ok=True)
        shutil.copy2(png, SCREENS / name)
        return png


def page_area(state, x, y, width, height):
    """A rectangle in the tab control's client coordinates, on the screen."""
    ox, oy = state["tab_origin"]
    return ox + x, oy + y, width, height


def colour_count(screen, state, area, colour):
    return screen.pixels(page_area(state, *area)).get(colour, 0)


def screen_when(rig, check, name, what, timeout=30):
    """Waits for a screenshot for which check(screen) holds; keeps it as `name` (PNG)."""
    screen = rig.wait_for(lambda: (lambda shot: shot if check(shot) else None)(Screen(rig)),
                          timeout=timeout, what=what, interval=0.3)
    screen.keep(name)
    return screen
