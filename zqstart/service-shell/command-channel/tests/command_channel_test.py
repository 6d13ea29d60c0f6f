"""The command channel from a second process, as the test program uses it: the client
writes the shared block and sends the tray window WM_COMMAND 111; the service runs every
command through its automation object, writes the results and clears the command byte.
Unknown commands and refused parameters change nothing; ImagePath always comes back
terminated."""
import json
import os
import sys

import sim_service
from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
from service_rig import CLSID, shown_properties  # noqa: E402  (an automation client's view)

SERVICE = "zqstart-sim.exe"
CLIENT = r"C:\zqtest\command-channel-client.exe"
SETTINGS = r"HKCU\Software\Morvek\KelvaneSensor\Settings"
SETTING_LOCK_INTEGRATION_TIME = 0x2
# An image folder whose name holds the byte 0x80, which the system's code page reads as a
# character beyond 0xFF: the path must come back byte for byte.
IMAGE_FOLDER = b"C:\\kvl\x80\\"
CMD_IS_IMAGE_GRABBED, CMD_GET_IMAGE, CMD_OPEN, CMD_NO_XRAY_GRAB = 1, 2, 3, 4
CMD_GET_STATUS, CMD_GET_STATUS_FW, CMD_SET_PROCESSING, CMD_CLOSE = 5, 6, 7, 8
FILL = 0x5A                      # every byte of the block before a command
FILLED_WORD = FILL * 0x101


def command(rig, code, fill=FILL, **fields):
    """Writes the block (all bytes `fill`, then the fields), sends the command, and
    returns the block as the client reads it afterwards."""
    args = ["--fill", str(fill), f"Command={code}"] + [f"{k}={v}" for k, v in fields.items()]
    status, out, err = rig.wine(CLIENT, *args, timeout=30)
    assert status == 0, (code, status, out, err)
    block = json.loads(out.strip().splitlines()[-1])
    assert block["sent"], block
    block["ImagePath"] = bytes.fromhex(block["ImagePath"])
    return block


def untouched(block, *except_fields):
    """The fields (but the command byte and those named) still hold the fill bytes."""
    words = ("IntegrationTime", "Logarithmic", "Equalize", "Despeckle", "Result",
             "StatusWord", "BatteryWord")
    return all(block[w] == FILLED_WORD for w in words if w not in except_fields) and \
        block["Spare"] == FILL and block["Reserved"] == FILL * 0x01010101 and \
        ("ImagePath" in except_fields or block["ImagePath"] == bytes([FILL]) * 260)


def setting(rig, name):
    return rig.reg_query(SETTINGS, name)[1]


with WineRig() as rig:
    sim_service.install(rig, SERVICE, language=False)
    rig.install("zqstart.exe", "command-channel-client.exe", "automation-client.exe")
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(SETTINGS, "ErrorEnable", 0, kind="REG_DWORD")  # no message dialogs
    settings_file = rig.work / "folder.reg"   # in the system's code page, as regedit reads it
    settings_file.write_bytes(b"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Morvek\\KelvaneSensor"
                              b"\\Location]\r\n\"FinalLocation\"=\"" +
                              IMAGE_FOLDER.replace(b"\\", b"\\\\") + b"\"\r\n")
    assert rig.wine("regedit", "/S", rig.win_path(settings_file))[0] == 0
    service = sim_service.start(rig, SERVICE, timeout=30)
    assert rig.mapping("kelvane3filemap", read=280), "the service made the block"

    # Codes outside 1 to 8 are cleared and nothing else changes; 0 stays 0.
    for code in (0, 9, 127, 128, 200, 255):
        block = command(rig, code)
        assert block["Command"] == 0 and untouched(block), (code, block)

    # Status: the sensor's words, and the Status property in Result; the firmware form
    # leaves Result alone.
    status = command(rig, CMD_GET_STATUS)
    assert status["Command"] == 0 and status["Result"] != FILLED_WORD, status
    assert untouched(status, "Result", "StatusWord", "BatteryWord"), status
    words = command(rig, CMD_GET_STATUS_FW)
    assert words["Command"] == 0 and untouched(words, "StatusWord", "BatteryWord"), words
    assert words["StatusWord"] != FILLED_WORD or words["BatteryWord"] != FILLED_WORD, words

    # Open: the integration time is taken and stored; out-of-range times are refused whole:
    # the command byte stays set ("not run") and the setting keeps its value.
    block = command(rig, CMD_OPEN, IntegrationTime=700)
    assert block["Command"] == 0 and untouched(block, "IntegrationTime"), block
    assert setting(rig, "IntegrationTime") == 700
    for refused in (0, 32768, 0xFFFF):
        block = command(rig, CMD_OPEN, IntegrationTime=refused)
        assert block["Command"] == CMD_OPEN and untouched(block, "IntegrationTime"), block
        assert setting(rig, "IntegrationTime") == 700, refused
    assert command(rig, CMD_OPEN, IntegrationTime=500)["Command"] == 0
    assert setting(rig, "IntegrationTime") == 500
    assert shown_properties(rig)["EnableSetting"] & SETTING_LOCK_INTEGRATION_TIME, \
        "the client's lock on the panel's integration time"

    # Processing options are switches, taken as they come and stored.
    block = command(rig, CMD_SET_PROCESSING, Logarithmic=2, Equalize=0, Despeckle=1)
    assert block["Command"] == 0 and untouched(block, "Logarithmic", "Equalize", "Despeckle")
    assert [setting(rig, n) for n in ("Logarithmic", "Equalize", "Despeckle")] == [2, 0, 1]

    grabbed = command(rig, CMD_IS_IMAGE_GRABBED)
    assert grabbed["Command"] == 0 and grabbed["Result"] == 0, grabbed
    assert untouched(grabbed, "Result"), grabbed

    # No image waits: an empty ImagePath, the whole field zero, though the client left it
    # unterminated; Result says why.
    image = command(rig, CMD_GET_IMAGE)
    assert image["Command"] == 0 and image["Result"] in (1, 2), image
    assert image["ImagePath"] == bytes(260), image["ImagePath"]
    assert untouched(image, "Result", "ImagePath"), image

    # An image file waits (the service made its folder when it looked for images): its
    # path comes back once, byte for byte and terminated, then nothing.
    folder = next(p for p in rig.host_path("C:\\").iterdir() if p.name.startswith("kvl") and
                  p.name != "kvltemp" and p.is_dir())
    (folder / "KVL00001.TIF").write_bytes(b"II*\0")
    assert command(rig, CMD_IS_IMAGE_GRABBED)["Result"] == 2
    image = command(rig, CMD_GET_IMAGE)
    expected = IMAGE_FOLDER + b"\\KVL00001.TIF"
    assert image["Command"] == 0 and image["Result"] == 0, image
    assert image["ImagePath"] == expected + bytes(260 - len(expected)), image["ImagePath"]
    again = command(rig, CMD_GET_IMAGE)
    assert again["Result"] in (1, 2) and again["ImagePath"] == bytes(260), again

    # An acquisition without X-ray: the sensor's image is stored, reported and handed out.
    block = command(rig, CMD_NO_XRAY_GRAB)
    assert block["Command"] == 0 and untouched(block), block
    rig.wait_for(lambda: command(rig, CMD_IS_IMAGE_GRABBED)["Result"] == 1, timeout=60,
                 what="the image of the acquisition")
    image = command(rig, CMD_GET_IMAGE)
    path = image["ImagePath"].rstrip(b"\0")
    assert image["Result"] == 0 and path.startswith(IMAGE_FOLDER + b"\\KVL"), image
    assert (folder / path.decode("cp1252").rsplit("\\", 1)[1]).stat().st_size > 0

    block = command(rig, CMD_CLOSE)
    assert block["Command"] == 0 and untouched(block), block
    assert not shown_properties(rig)["EnableSetting"] & SETTING_LOCK_INTEGRATION_TIME

    sim_service.quit(rig, service, timeout=30)

    # No sensor attached: no status was ever read, so both words are 0xFFFF.
    service = rig.start("zqstart.exe")
    rig.wait_window(cls="ywnstart", timeout=30)
    status = command(rig, CMD_GET_STATUS_FW)
    assert status["Command"] == 0, status
    assert (status["StatusWord"], status["BatteryWord"]) == (0xFFFF, 0xFFFF), status
    sim_service.quit(rig, service, timeout=30)

    # Without the service's own automation object (its class redirected to one that does
    # not exist) nothing is run: the command byte stays set and the block as it was.
    rig.reg_add(rf"HKCR\CLSID\{CLSID}\TreatAs", "", "{0D5C1E2F-0000-4000-8000-00000000BAD0}")
    service = rig.start("zqstart.exe")
    rig.wait_window(cls="ywnstart", timeout=30)
    block = command(rig, CMD_IS_IMAGE_GRABBED)
    assert block["Command"] == CMD_IS_IMAGE_GRABBED and untouched(block), block
    sim_service.quit(rig, service, timeout=30)

print("command channel test passed")
