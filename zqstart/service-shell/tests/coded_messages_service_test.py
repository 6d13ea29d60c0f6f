"""Coded messages of the real service: the missing sensor's message and the waiting images'
message show in a dialog of the service's process, in the loaded language, only as
ErrorEnable and CheckConnect say; the dialog is found by class and caption from another
process, Escape leaves it, OK closes it, and Status follows the code."""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
import langprobe  # noqa: E402
import sim_service  # noqa: E402
from service_rig import (CONFIG_FOLDER, SETTINGS_KEY, install_service, quit_service,  # noqa: E402
                         shown_properties, start_service)
from winerig import WineRig  # noqa: E402

TITLE = "Kelvane USB Control Panel"
IDOK, IDCANCEL = 1, 2
STATUS_PS = 0x10
SETTINGS = rf"{SETTINGS_KEY}\Settings"
ENGLISH = langprobe.fixture_texts("kvlengls.dll")
FRENCH = langprobe.fixture_texts("kvlfrenc.dll")


def settings(rig, **values):
    for name, value in values.items():
        rig.reg_add(SETTINGS, name, value, "REG_DWORD")


def dialogs(rig, service):
    return [w for w in rig.windows(pid=service.pid) if w["class"] == "#32770" and w["visible"]]


def answer_message(rig, service, library_text):
    """The service's one message dialog shows the two lines of the text; Escape leaves it
    open, OK closes it."""
    dialog = rig.wait_for(lambda: dialogs(rig, service), timeout=60, what="a message dialog")
    assert len(dialog) == 1 and dialog[0]["title"] == TITLE, dialog
    hwnd = dialog[0]["hwnd"]
    texts = {t.get("id"): t["text"] for t in rig.texts(hwnd=hwnd)}
    assert (texts[227], texts[229]) == langprobe.message_lines(library_text), texts
    rig.send_command(IDCANCEL, hwnd=hwnd)
    assert rig.windows(hwnd=hwnd), "Escape closed the message dialog"
    rig.click(id=IDOK, hwnd=hwnd)
    rig.wait_gone(hwnd=hwnd)


with WineRig(env=sim_service.SIM_ENV) as rig:
    install_service(rig)
    sim_service.install(rig, "zqstart-sim.exe", ["timing powerup=100 warmup=500"])
    rig.install("lang/kvlfrenc.dll", dest=CONFIG_FOLDER)
    for program in ("zqstart.exe", "zqstart-sim.exe"):
        assert rig.run(program, "-RegServer") == 0

    # No sensor: the missing sensor's message, in French, only with CheckConnect.
    settings(rig, Language=0x1036, ErrorEnable=1, CheckConnect=1)
    service = start_service(rig)
    answer_message(rig, service, FRENCH[768])
    assert shown_properties(rig)["Status"] == 300
    quit_service(rig, service)
    settings(rig, CheckConnect=0)
    service = start_service(rig)
    rig.wait_for(lambda: shown_properties(rig)["Status"] == 300, timeout=60, what="Status 300")
    time.sleep(2)
    assert dialogs(rig, service) == [] and not rig.boxes()
    quit_service(rig, service)

    # A sensor that comes up while an unread image waits: the waiting images' message, in
    # English; with ErrorEnable 2 none, once the sensor stands ready.
    images = rig.host_path(r"C:\images")
    images.mkdir()
    (images / "KVL00001.TIF").write_bytes(b"x")
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", "C:\\images\\")
    settings(rig, Language=0x1033)
    for error_enable in (1, 2):
        settings(rig, ErrorEnable=error_enable)
        service = sim_service.start(rig, "zqstart-sim.exe", timeout=20)
        if error_enable == 1:
            answer_message(rig, service, ENGLISH[514])
        rig.wait_for(lambda: shown_properties(rig)["StatusFW"] & STATUS_PS, timeout=60,
                     what="the sensor present")
        time.sleep(1)
        assert dialogs(rig, service) == []
        quit_service(rig, service)

print("coded messages service test passed")
