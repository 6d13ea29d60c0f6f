"""An installation of build/dist alone, as the README's steps make it: every deliverable in
the default configuration folder, the service registered and started from there with no
sensor attached. Its windows show the shipped English texts: the control panel's tabs,
check box and status page, and any message it raises."""
import os
import shutil
import sys

from winerig import DRAWN_TEXTS_ENV, WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
from service_rig import CONFIG_FOLDER, TRAY, quit_service  # noqa: E402

TITLE = "Kelvane USB Control Panel"
ID_STATUS = 0x8000
SERVICE = CONFIG_FOLDER + r"\zqstart.exe"


def panel_texts(rig):
    panel = [w for w in rig.windows(cls="#32770", title=TITLE) if w["visible"]]
    return {t.get("id"): t["text"] for t in rig.texts(hwnd=panel[0]["hwnd"])} if panel else None


with WineRig() as rig:
    folder = rig.host_path(CONFIG_FOLDER)
    folder.mkdir(parents=True)
    for name in os.listdir(os.environ["ZQ_DIST_DIR"]):
        shutil.copy2(os.path.join(os.environ["ZQ_DIST_DIR"], name), folder / name)
    assert rig.run(SERVICE, "-RegServer") == 0
    service = rig.start(SERVICE, env=DRAWN_TEXTS_ENV)
    rig.wait_window(cls=TRAY, timeout=30)

    rig.send_command(ID_STATUS, cls=TRAY)
    texts = rig.wait_for(lambda: panel_texts(rig), timeout=30, what="the control panel")
    assert texts[228] == "Do not show messages about the sensor connection", texts
    drawn = rig.wait_for(lambda: {t.strip() for _, _, t in service.drawn_texts()}
                         >= {"Connection", "Not connected", "Sensor", "Battery", "Power", "Message"},
                         timeout=30, what="the status page in English")
    assert drawn
    tabs = rig.wait_for(lambda: {"Status", "Configuration", "Information"}
                        <= {t for _, _, t in service.drawn_texts()}, what="the tabs in English")
    assert tabs

    # A message the service raised meanwhile (no sensor) shows its texts too.
    for box in rig.boxes():
        if box["title"] != TITLE:
            lines = {t.get("id"): t["text"] for t in rig.texts(hwnd=box["hwnd"])}
            assert lines.get(227) or box["text"], (box, lines)
            rig.click(id=1, hwnd=box["hwnd"])
    rig.click(id=214, cls="#32770", title=TITLE)
    rig.wait_gone(cls="#32770", title=TITLE, timeout=20)
    quit_service(rig, service)
