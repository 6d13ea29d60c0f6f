"""Registration of the sensor service as an automation server: the switches, every key and
value it writes and removes, the verbose boxes, and a server in a folder with blanks."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from service_rig import (install_service, CLSID, LIBID, TRAY, client, quit_service, registered_keys_left,
                         registration_differences, start_service)
from winerig import WineRig

SERVER = r"C:\zqtest\zqstart.exe"


def run_with_box(rig, args, text):
    """Runs the program with a command line that shows one confirmation box."""
    proc = rig.start("zqstart.exe", *args)
    box = rig.wait_box(timeout=20)
    assert box["text"] == text and box["title"] == "" and box["buttons"] == "OK", box
    rig.answer_box("OK")
    return proc.wait(timeout=30)


with WineRig() as rig:
    install_service(rig)

    # A switch after '-' registers, without any box.
    assert rig.run("zqstart.exe", "-RegServer") == 0
    assert rig.boxes() == [], rig.boxes()
    assert registration_differences(rig, SERVER) == [], registration_differences(rig, SERVER)
    assert not rig.windows(cls=TRAY), "registration must not start the service"

    # The library identifier inside the embedded type library is the registered one.
    status, lines = client(rig, "typelib", SERVER)
    assert status == 0 and f"libid {LIBID}" in lines and f"registered {SERVER}" in lines, lines

    # '/' and lower case remove it all again; the shared roots stay.
    assert rig.run("zqstart.exe", "/unregserver") == 0
    assert registered_keys_left(rig) == [], registered_keys_left(rig)
    assert rig.reg_query(r"HKCR\AppID") is not None and rig.reg_query(r"HKCR\CLSID") is not None

    # 'v' asks for a confirmation box.
    assert run_with_box(rig, ["-v", "-RegServer"], "RegisterServer") == 0
    assert registration_differences(rig, SERVER) == []
    assert run_with_box(rig, ["/v", "/UnregServer"], "UnRegisterServer") == 0
    assert registered_keys_left(rig) == []

    # The switch counts only as the very last word: with a blank after it the program
    # starts as the service and registers nothing.
    service = rig.start("zqstart.exe", cmdline=r'C:\zqtest\zqstart.exe -RegServer ')
    rig.wait_window(cls=TRAY, timeout=20)
    assert rig.reg_query(rf"HKCR\CLSID\{CLSID}") is None
    quit_service(rig, service)

    # Registration while a service runs leaves that service alone.
    service = start_service(rig)
    assert rig.run("zqstart.exe", "-RegServer") == 0
    assert service.running() and rig.windows(cls=TRAY)[0]["pid"] == service.pid
    quit_service(rig, service)

    # A server registered from a folder with blanks in its name is started from there by
    # the activation of a client.
    blank_dir = r"C:\zq test dir"
    rig.install("zqstart.exe", dest=blank_dir)
    blank_server = blank_dir + r"\zqstart.exe"
    assert rig.run(blank_server, "-RegServer") == 0
    assert registration_differences(rig, blank_server) == [], \
        registration_differences(rig, blank_server)
    status, lines = client(rig, "show", "Zqstart.zqusb")
    assert status == 0 and any('Version              "1.50"' in l for l in lines), lines
    window = rig.wait_window(cls=TRAY, timeout=20)
    launched = [w for w in rig.windows(cls=TRAY)]
    assert len(launched) == 1, launched
    rig.send_command(105, cls=TRAY)
    rig.wait_gone(cls=TRAY, timeout=30)
    assert rig.run(blank_server, "-UnregServer") == 0
    assert registered_keys_left(rig) == []
print("service registration: ok")
