"""The service's run: settings created with their defaults on the first start, stored values
kept (values of the wrong type or size replaced), the command block while it runs, a second
instance, the quit commands, and a start whose own automation object cannot be made."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from service_rig import (CLSID, ID_SERVICE_QUIT_ALT, SETTINGS_KEY, TRAY, install_service,
                         quit_service, shown_properties, start_service)
from winerig import WineRig

DEFAULTS = {
    "Location": {
        "FinalLocation": ("REG_SZ", "c:\\kvltemp\\"),
        "FileConfigLocation": ("REG_SZ", "c:\\Program Files\\Morvek\\kvlcfg\\"),
        "ProgramPath": ("REG_SZ", "c:\\kvlwin\\kvlwin.exe"),
    },
    "Settings": {
        "Language": ("REG_DWORD", 4147), "Logarithmic": ("REG_DWORD", 1),
        "Equalize": ("REG_DWORD", 1), "Despeckle": ("REG_DWORD", 1),
        "IntegrationTime": ("REG_DWORD", 500), "AcquisitionType": ("REG_DWORD", 1),
        "ImageType": ("REG_DWORD", 3), "ErrorEnable": ("REG_DWORD", 1),
        "StretchEnable": ("REG_DWORD", 1), "CheckConnect": ("REG_DWORD", 0),
        "LockDisable": ("REG_DWORD", 0), "ShowExposure": ("REG_DWORD", 1),
    },
    "Strings": {
        "ToolTip": ("REG_SZ", "Morvek Kelvane USB"),
        "ProductName": ("REG_SZ", "Kelvane USB"),
        "CompanyName": ("REG_SZ", "Tarsel Morvek"),
        "Title": ("REG_SZ", "Kelvane USB Control Panel"),
    },
}


def section(rig, name):
    return rig.reg_query(rf"{SETTINGS_KEY}\{name}")


TRAY_TRACE = r"C:\zqtest\tray.trace"  # every SetTrayIcon call of the service, one a line

with WineRig(env={"ZQ_TRAY_TRACE": TRAY_TRACE}) as rig:
    install_service(rig)
    assert rig.run("zqstart.exe", "-RegServer") == 0

    # First start on an empty registry: every value with its default and type.
    service = start_service(rig)
    for name, values in DEFAULTS.items():
        assert section(rig, name) == values, (name, section(rig, name))
    assert section(rig, "Parameters") is None, "Parameters come only with an image transfer"

    block = rig.mapping("kelvane3filemap", read=280)
    assert block and len(block["bytes"]) == 2 * 280 and set(block["bytes"]) == {"0"}, block

    # A second start ends at once with 0 and leaves the first alone.
    assert rig.run("zqstart.exe", timeout=20) == 0
    assert service.running() and len(rig.windows(cls=TRAY)) == 1

    # A quit identifier with a notification code in the upper half is no quit command.
    rig.send_command(105 | (1 << 16), cls=TRAY)
    time.sleep(1)
    assert service.running()
    quit_service(rig, service, ID_SERVICE_QUIT_ALT)
    assert rig.mapping("kelvane3filemap") is None
    # The dose overlay starts off without LockDisable 0x80; the shut-down saved that.
    assert section(rig, "Settings")["ShowExposure"] == ("REG_DWORD", 0)

    # Stored values of the right type are kept whatever they hold, also the probe values
    # 85 and 170 and texts beginning with '?' or '*'; wrong types and texts too long for
    # their buffer are replaced by the defaults.
    settings = rf"{SETTINGS_KEY}\Settings"
    location = rf"{SETTINGS_KEY}\Location"
    strings = rf"{SETTINGS_KEY}\Strings"
    rig.reg_add(settings, "Logarithmic", 85, "REG_DWORD")
    rig.reg_add(settings, "Equalize", 170, "REG_DWORD")
    rig.reg_add(settings, "Despeckle", "7", "REG_SZ")
    rig.reg_add(settings, "IntegrationTime", "f401", "REG_BINARY")
    rig.reg_add(settings, "AcquisitionType", 5, "REG_DWORD")
    rig.reg_add(settings, "LockDisable", 0x80, "REG_DWORD")
    rig.reg_add(settings, "ShowExposure", 1, "REG_DWORD")
    rig.reg_add(location, "FinalLocation", r"?C:\odd\\", "REG_SZ")
    rig.reg_add(location, "FileConfigLocation", "C:\\" + "x" * 300, "REG_SZ")
    rig.reg_add(location, "ProgramPath", "", "REG_SZ")
    rig.reg_add(strings, "Title", "*starred title", "REG_SZ")
    rig.reg_add(strings, "ToolTip", "y" * 259, "REG_SZ")
    service = start_service(rig)
    now = section(rig, "Settings")
    assert now["Logarithmic"] == ("REG_DWORD", 85) and now["Equalize"] == ("REG_DWORD", 170)
    assert now["Despeckle"] == ("REG_DWORD", 1), now["Despeckle"]
    assert now["IntegrationTime"] == ("REG_DWORD", 500), now["IntegrationTime"]
    assert now["AcquisitionType"] == ("REG_DWORD", 5)
    loc = section(rig, "Location")
    assert loc["FinalLocation"] == ("REG_SZ", r"?C:\odd\\"), loc
    assert loc["FileConfigLocation"] == DEFAULTS["Location"]["FileConfigLocation"], loc
    assert loc["ProgramPath"] == ("REG_SZ", ""), loc
    assert section(rig, "Strings")["Title"] == ("REG_SZ", "*starred title")
    assert section(rig, "Strings")["ToolTip"] == ("REG_SZ", "y" * 259)

    props = shown_properties(rig)
    expected = {"Logarithmic": 85, "Equalize": 170, "Despeckle": 1, "IntegrationTime": 500,
                "HighResolution": 5, "debug": 0x80, "FinalLocation": r"?C:\odd\\",
                "ProgramPath": "", "FileConfigLocation": DEFAULTS["Location"]["FileConfigLocation"][1]}
    assert {k: props.get(k) for k in expected} == expected, props
    quit_service(rig, service)
    # LockDisable 0x80 keeps the dose overlay's setting through the run.
    assert section(rig, "Settings")["ShowExposure"] == ("REG_DWORD", 1)
    assert section(rig, "Settings")["LockDisable"] == ("REG_DWORD", 0x80)
    assert "SetTrayIcon 0 227" in rig.read_file(TRAY_TRACE), "the bring-up adds the icon"

    # The service's own object cannot be made (its class is redirected to one that does not
    # exist): no crash, no bring-up, and without that object's lock it still does not end
    # when the idle-exit watcher's time has passed; the quit command ends it.
    rig.host_path(TRAY_TRACE).unlink()
    rig.reg_add(rf"HKCR\CLSID\{CLSID}\TreatAs", "", "{0D5C1E2F-0000-4000-8000-00000000BAD0}")
    service = start_service(rig)
    assert rig.mapping("kelvane3filemap") is not None
    time.sleep(7)
    assert service.running() and rig.boxes() == [], rig.boxes()
    quit_service(rig, service)
    # Only Savevar's removal of the icon: no bring-up added one.
    trace = rig.read_file(TRAY_TRACE)
    assert trace.startswith("SetTrayIcon 2 0") and "SetTrayIcon 0" not in trace, trace
print("service lifetime: ok")
