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
from service_rig import CONFIG_FOLDER, SETTINGS_KEY, TRAY, quit_service  # noqa: E402,F401

SERVICE = "zqstart-sim.exe"
TITLE = "Kelvane USB Control Panel"  # the default Title, the panel's caption
SCRIPT = r"C:\zqtest\sim.txt"
SIM_LOG = r"C:\zqtest\sim.log"
ID_STATUS, ID_CONFIGURE, ID_INFORMATION = 0x8000, 0x8001, 0x8003
WM_TRAYICON, WM_LBUTTONDOWN = 0x400, 0x201
SCREENS = Path(os.environ["ZQ_DIST_DIR"]).parent / "screens"

# Page colours as the pages name them.
RED, GREEN, YELLOW, ORANGE, GREY = (255, 0, 0), (0, 155, 0), (255, 255, 0), (255, 128, 0), (210, 210, 210)


def sim_env():
    return {"ZQ_SIM_SCRIPT": SCRIPT, "ZQ_SIM_LOG": SIM_LOG}


def install(rig, script="timing powerup=100 warmup=300\n", settings=None):
    """The sim service, the probe and the English library; `settings` are DWORD values of
    the Settings section written before the start."""
    rig.install(SERVICE, "automation-client.exe")
    rig.install("panel-probe.exe")
    rig.install("lang/kvlengls.dll", "zqusbfw.bin", dest=CONFIG_FOLDER)
    rig.host_path(SCRIPT).write_text(script)
    for name, value in (settings or {}).items():
        rig.reg_add(SETTINGS_KEY + r"\Settings", name, value, kind="REG_DWORD")


def start(rig):
    service = rig.start(SERVICE, env=sim_env())
    rig.wait_window(cls=TRAY, timeout=30)
    return service


def sim_log(rig):
    try:
        return rig.read_file(SIM_LOG).splitlines()
    except FileNotFoundError:
        return []


def wait_ready(rig):
    """The sensor in stand-by with the resolution sent: the status page shows it ready."""
    rig.wait_for(lambda: any(" write 16 0045" in line for line in sim_log(rig)), timeout=60,
                 what="the sensor configured in stand-by")


def take_image(rig, path=r"C:\kvltemp\KVL00000.TIF"):
    """An exposure, repeated until the image file exists: one made while the service is
    still configuring the sensor is lost to the sensor's new settings."""
    import time
    last = [0.0]

    def written():
        if rig.host_path(path).exists():
            return True
        if time.monotonic() - last[0] > 8:
            with open(rig.host_path(SCRIPT), "a") as script:
                script.write("expose\n")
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
    return rig.wait_for(lambda: panel_state(rig), timeout=30, what="the control panel")


def panels(rig):
    return [w for w in rig.windows(cls="#32770", title=TITLE) if w["visible"]]


def close_panel(rig):
    rig.click(id=214, cls="#32770", title=TITLE)
    rig.wait_gone(cls="#32770", title=TITLE, timeout=20)


def choose_page(rig, page):
    status, result = probe(rig, "tab", TITLE, page)
    assert status == 0 and result["page"] == page, result
    return rig.wait_for(lambda: (lambda s: s if s and s["page"] == page else None)(panel_state(rig)),
                        what=f"page {page}")


def pixels(rig, shot, area):
    """{(r, g, b): count} of a screen area (x, y, width, height) of a screenshot."""
    x, y, width, height = area
    out = subprocess.run(["convert", str(shot), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-depth", "8", "txt:-"], capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in out.splitlines()[1:]:
        colour = tuple(int(float(v)) for v in line.split("(")[1].split(")")[0].split(",")[:3])
        counts[colour] = counts.get(colour, 0) + 1
    return counts


def page_area(state, x, y, width, height):
    """A rectangle in the tab control's client coordinates, on the screen."""
    ox, oy = state["tab_origin"]
    return ox + x, oy + y, width, height


def colour_count(rig, shot, state, area, colour):
    return pixels(rig, shot, page_area(state, *area)).get(colour, 0)


def keep_screen(rig, name):
    """A screenshot in the test's logs and in build/screens for a person to look at."""
    shot = rig.screenshot(name)
    SCREENS.mkdir(parents=True, exist_ok=True)
    shutil.copy2(shot, SCREENS / name)
    return shot
