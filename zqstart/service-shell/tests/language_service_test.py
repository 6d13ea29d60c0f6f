"""The real service with the language libraries: the bring-up loads the library of the
Language setting from the configuration folder, a put of Language through an automation
client in another process switches it, and the service's own texts follow (the Close
question of the tray window); a missing or damaged library gives the "V999" box, Language
0 and empty texts, and the service goes on running."""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
import langprobe  # noqa: E402
from service_rig import (SETTINGS_KEY, TRAY, client, install_service, quit_service,  # noqa: E402
                         shown_properties, start_service)
from winerig import WineRig  # noqa: E402

ID_CLOSE = 0x8006
TITLE = "Kelvane USB Control Panel"
TOOLTIP = "Morvek Kelvane USB"
ENGLISH = langprobe.fixture_texts("kvlengls.dll")
FRENCH = langprobe.fixture_texts("kvlfrenc.dll")


def close_question(rig):
    """Asks the tray window to close, reads the question and answers Cancel."""
    rig.send_command(ID_CLOSE, cls=TRAY, post=True)
    box = rig.wait_box(TITLE)
    assert box["buttons"] == "OK|Cancel", box
    rig.answer_box("Cancel", title=TITLE)
    return box["text"]


def put_language(rig, code, refused_path=None):
    """Puts Language through an automation client; a refused library's box is read and
    answered. Returns the Language property afterwards."""
    put = rig.start("automation-client.exe", "set", "Zqstart.zqusb", "Language", str(code))
    if refused_path:
        box = rig.wait_box(TOOLTIP)
        assert box["text"].replace("\r\n", "\n") == \
            f"V999 : Language dll error : \n {refused_path}  \n code ({code:x}) ", box
        rig.answer_box("OK", title=TOOLTIP)
    assert put.wait(timeout=60) == 0
    assert not rig.boxes(), rig.boxes()
    return shown_properties(rig)["Language"]


with WineRig() as rig:
    install_service(rig)
    config = langprobe.config_folder(rig, r"C:\kvlcfg", *langprobe.FIXTURES)
    (rig.host_path(config) / "kvlgreek.dll").write_bytes(os.urandom(8000))
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "FileConfigLocation", config)
    rig.reg_add(rf"{SETTINGS_KEY}\Settings", "Language", 0x1036, "REG_DWORD")
    assert rig.run("zqstart.exe", "-RegServer") == 0
    service = start_service(rig)

    # The bring-up loaded the library of the setting.
    assert close_question(rig) == FRENCH[1152]
    assert put_language(rig, 0x1033) == 0x1033
    assert close_question(rig) == ENGLISH[1152]
    # A library without the string: the question comes out empty.
    assert put_language(rig, 0x1030) == 0x1030
    assert close_question(rig) == ""

    # Missing and damaged libraries: the box, Language 0, empty texts, the service runs on.
    assert put_language(rig, 0x1029, refused_path=config + "kvlczech.dll") == 0
    assert close_question(rig) == ""
    assert put_language(rig, 0x1036) == 0x1036
    assert put_language(rig, 0x1031, refused_path=config + "kvlgreek.dll") == 0
    assert close_question(rig) == ""
    assert service.running() and rig.windows(cls=TRAY)
    # Language 0 names no row: the shut-down, which loads the language again, would look
    # for the fall-back library and ask about it; a good language first.
    assert put_language(rig, 0x1036) == 0x1036
    quit_service(rig, service)

    # The setting as stored chooses the library at the next start.
    rig.reg_add(rf"{SETTINGS_KEY}\Settings", "Language", 0x1033, "REG_DWORD")
    service = start_service(rig)
    assert close_question(rig) == ENGLISH[1152]
    quit_service(rig, service)

print("language service test passed")
