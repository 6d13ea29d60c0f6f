"""Automation clients in other processes: every property and method of Izqusb through the
interface table and by name, events to the sinks of their own object, kept properties saved
at once, a script client, and clients that come and go without ending the service."""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from service_rig import (install_service, SETTINGS_KEY, TRAY, client, client_checks, quit_service,
                         start_service)
from winerig import WineRig

SETTINGS = rf"{SETTINGS_KEY}\Settings"
LOCATION = rf"{SETTINGS_KEY}\Location"


def setting(rig, name, key=SETTINGS):
    return rig.reg_query(key, name)


def put(rig, name, value):
    status, lines = client(rig, "set", "Zqstart.zqusb", name, str(value))
    assert status == 0, lines


with WineRig() as rig:
    install_service(rig)
    shutil.copy(os.path.join(os.path.dirname(__file__), "late_binding.vbs"), rig.work)
    assert rig.run("zqstart.exe", "-RegServer") == 0
    service = start_service(rig)

    # Every member both ways, under both ProgIDs.
    client_checks(rig, "check", "Zqstart.zqusb")
    client_checks(rig, "check", "Zqstart.zqusb.1")
    client_checks(rig, "events", "Zqstart.zqusb")

    # A kept property reaches the registry with the put; EnableSetting is not kept.
    put(rig, "Logarithmic", 7)
    assert setting(rig, "Logarithmic") == ("REG_DWORD", 7)
    put(rig, "StretchEnable", -2)
    assert setting(rig, "StretchEnable") == ("REG_DWORD", 0xFFFFFFFE)
    put(rig, "IntegrationTime", -25536)  # the 16-bit value 40000, kept unsigned
    assert setting(rig, "IntegrationTime") == ("REG_DWORD", 40000)
    put(rig, "FinalLocation", r"C:\img dir\\")
    assert setting(rig, "FinalLocation", LOCATION) == ("REG_SZ", r"C:\img dir\\")
    put(rig, "EnableSetting", 2)
    assert setting(rig, "EnableSetting") is None

    # debug writes its own value only, at once: a value changed behind the service's back
    # stays until the next kept put saves them all.
    rig.reg_add(SETTINGS, "Equalize", 99, "REG_DWORD")
    put(rig, "debug", 3)
    assert setting(rig, "LockDisable") == ("REG_DWORD", 3)
    assert setting(rig, "Equalize") == ("REG_DWORD", 99)
    put(rig, "Despeckle", 0)
    assert setting(rig, "Equalize") == ("REG_DWORD", 1)

    # A script client, late bound through the registered type library.
    status, out, err = rig.wine("cscript", "//nologo", rf"{rig.work_win}\late_binding.vbs",
                                timeout=60)
    lines = [l.rstrip("\r") for l in out.splitlines()]
    assert status == 0 and lines[-1] == "done", (out, err)
    assert "Version=1.50" in lines and "IntegrationTime=250" in lines, lines
    assert "FinalLocationLength=260" in lines, lines
    assert "GetImage=2 PathLength=260" in lines or "GetImage=1 PathLength=260" in lines, lines

    # Clients come and go, also several at once; long after the last one left the service
    # still runs.
    holders = [rig.start("automation-client.exe", "hold", "Zqstart.zqusb", "300")
               for _ in range(3)]
    for h in holders:
        assert h.wait(timeout=60) == 0
    assert client(rig, "hold", "Zqstart.zqusb", "100")[0] == 0
    time.sleep(7)  # more than the idle-exit watcher's 5 s
    assert service.running() and rig.windows(cls=TRAY)
    client_checks(rig, "events", "Zqstart.zqusb.1")
    quit_service(rig, service)
print("service automation: ok")
