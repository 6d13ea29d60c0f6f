"""The service's tray window and notification-area icon, seen from other processes: the
icon resources, the icon's tip, what the tray shows, the tray menu from the language
library or the service's own, every command identifier, and the programs that the menu
starts from the start-up configuration folder."""
import json
import shutil
import subprocess
import time

import sim_service
from winerig import WineRig, built_file

SERVICE = "zqstart-sim.exe"
KEY = r"HKCU\Software\Morvek\KelvaneSensor"
CONFIG = r"C:\Program Files\Morvek\kvlcfg"   # the default FileConfigLocation
OTHER_CONFIG = r"C:\other config"
TRACE = r"C:\zqtest\tray-icon.trace"
TITLE = "Kelvane USB Control Panel"           # the default Title: caption of the Close box
TIP = "".join(chr(ord("A") + i % 26) for i in range(100))

ID_SERVICE_QUIT, ID_SERVICE_QUIT_ALT = 105, 0x1234
ID_STATUS, ID_CONFIGURE, ID_TEST, ID_INFORMATION, ID_CLOSE = 0x8000, 0x8001, 0x8002, 0x8003, 0x8006
WM_TRAYICON = 0x400
WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_MBUTTONDOWN = 0x201, 0x203, 0x205, 0x207
VK_RETURN, VK_UP, VK_ESCAPE = 13, 38, 27

# Icon resource -> (the colour the tray shows most of it, the colours of its 32 x 32 picture).
ICONS = {
    225: ("green", {"green", "black"}),              # IconReady
    232: ("green", {"green", "white", "black"}),     # IconReadyBlink
    235: ("green", {"green"}),                       # IconLoading
    226: ("red", {"red", "black"}),                  # IconBatteryFault
    227: ("red", {"red"}),                           # IconNoSensor
    228: ("yellow", {"yellow", "black"}),            # IconLowBattery
    230: ("yellow", {"yellow", "white", "black"}),   # IconLowBatteryBlink
    229: ("yellow", {"yellow"}),                     # IconNotReady
    233: ("black", {"black", "yellow"}),             # IconBusy
}


def probe(rig, *args, timeout=30):
    status, out, _ = rig.wine(r"C:\zqtest\tray-probe.exe", *args, timeout=timeout)
    return status, [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def place_stand_ins(rig, folder, *names):
    for name in names:
        target = rig.host_path(folder + "\\" + name)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built_file("tray-standin.exe"), target)


def started_lines(rig, program):
    log = rig.host_path(program + ".log")
    return log.read_text().splitlines() if log.exists() else []


def trace(rig):
    path = rig.host_path(TRACE)
    return [line.split()[1:] for line in path.read_text().splitlines()] if path.exists() else []


def settled_colour(rig):
    """The colour the tray shows most of, once every icon call of a second (a blinking
    state alternates two icons) gave icons of that one colour."""
    def quiet():
        before = trace(rig)
        time.sleep(1.0)
        calls = trace(rig)
        recent = calls[len(before):] or calls[-1:]
        colours = {ICONS[int(call[1])][0] for call in recent}
        return colours.pop() if before and len(colours) == 1 else None
    return rig.wait_for(quiet, timeout=60, what="the icon calls to settle")


def tray_colours(rig, area, name):
    """How many pixels of each basic colour the tray's first icon place shows."""
    x, y, width, height = area
    shot = rig.screenshot(name)
    pixels = subprocess.run(["convert", str(shot), "-crop", f"{width}x{height}+{x}+{y}", "txt:-"],
                            capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in pixels.splitlines()[1:]:
        red, green, blue = (int(v) >= 128 for v in line.split("(")[1].split(")")[0].split(",")[:3])
        name = {(0, 0, 0): "black", (1, 0, 0): "red", (0, 1, 0): "green", (1, 1, 0): "yellow",
                (1, 1, 1): "white"}.get((red, green, blue), "other")
        counts[name] = counts.get(name, 0) + 1
    return counts


def menu(rig, *keys):
    status, lines = probe(rig, "menu", *map(str, keys))
    assert status == 0 and lines and lines[0]["service_owned"], (status, lines)
    return lines[0]


def set_config_folder(rig, folder):
    """Puts the FileConfigLocation property as an automation client does."""
    status, out, _ = rig.wine(r"C:\zqtest\automation-client.exe", "set", "Zqstart.zqusb",
                              "FileConfigLocation", folder, timeout=60)
    assert status == 0, out
    assert rig.reg_query(KEY + r"\Location", "FileConfigLocation")[1] == folder


def start_service(rig):
    # No sensor attached: the icon settles on one picture instead of the stand-by blink.
    sim_service.write_script(rig, ["unplug"])
    service = rig.start(SERVICE, env=sim_service.SIM_ENV)
    window = rig.wait_window(cls="ywnstart", timeout=30)
    assert window["title"] == "zqusb Tray Window" and not window["visible"], window
    assert window["pid"] == service.pid, window
    rig.wait_for(lambda: trace(rig), timeout=60, what="the icon being added")
    return service


def still_serving(rig, service):
    reply = rig.send_command(0, cls="ywnstart")   # an identifier the window ignores
    return service.running() and reply["ok"] and reply["result"] == 0


with WineRig(env={"ZQ_TRAY_TRACE": TRACE}) as rig:
    rig.install(SERVICE, "tray-probe.exe", "automation-client.exe")
    assert rig.run(SERVICE, "-RegServer") == 0

    # Every icon resource is in the program, 32 x 32, and shows its picture's colours.
    status, icons = probe(rig, "icons", rf"C:\zqtest\{SERVICE}", *map(str, ICONS))
    assert status == 0 and len(icons) == len(ICONS), icons
    for icon in icons:
        main = {c for c in ("black", "green", "red", "yellow", "white") if icon[c] >= 100}
        assert (icon["width"], icon["height"]) == (32, 32), icon
        assert main == ICONS[icon["id"]][1], icon

    # The programs of the menu, in the default configuration folder (with a blank in its
    # path), and a trap where an unquoted path would lead.
    place_stand_ins(rig, CONFIG, "uvotest.exe", "ZqStop.exe")
    place_stand_ins(rig, "C:", "Program.exe")
    rig.install("lang/kvlengls.dll", dest=CONFIG)   # the default language, with its menu 205
    rig.install("zqusbfw.bin", dest=CONFIG)
    rig.reg_add(KEY + r"\Strings", "ToolTip", TIP)
    rig.reg_add(KEY + r"\Settings", "ErrorEnable", 0, kind="REG_DWORD")  # no message dialogs

    service = start_service(rig)
    first = trace(rig)[0]
    assert first[0] == "0" and first[2] == "1", f"the first icon call adds it: {first}"

    # The tip is the ToolTip setting cut to 63 characters; the tray shows the last icon.
    status, tips = probe(rig, "tip")
    assert status == 0 and tips[0]["tip"] == TIP[:63], tips
    colour = settled_colour(rig)
    colours = tray_colours(rig, tips[0]["area"], "tray-icon.png")
    assert colours.get(colour, 0) >= 30, (colour, colours)

    # Right click: the language library's menu; "&Test" starts the test program from the
    # start-up configuration folder with the command line "Kelvane Kelvane".
    english_menu = menu(rig, "ct")
    rig.wait_for(lambda: started_lines(rig, CONFIG + r"\uvotest.exe"), what="uvotest started")
    assert started_lines(rig, CONFIG + r"\uvotest.exe") == ["Kelvane Kelvane"]

    # A click beside the open menu closes it, choosing nothing; the next right click opens
    # it again at once.
    menu(rig, "outside")
    assert menu(rig, "outside")["closed"]
    assert len(started_lines(rig, CONFIG + r"\uvotest.exe")) == 1
    assert not rig.boxes()

    # Close asks first (language string 1152, caption Title, OK and Cancel); Cancel starts
    # nothing, OK the stop utility, and the service goes on until that sends its quit.
    menu(rig, VK_UP, VK_RETURN)
    box = rig.wait_box(TITLE)
    assert box["text"] == "Close the sensor service? [1152]" and box["buttons"] == "OK|Cancel", box
    rig.answer_box("Cancel", title=TITLE)
    rig.send_command(ID_CLOSE, cls="ywnstart", post=True)
    rig.answer_box("OK", title=TITLE)
    rig.wait_for(lambda: started_lines(rig, CONFIG + r"\ZqStop.exe"), what="ZqStop started")
    assert started_lines(rig, CONFIG + r"\ZqStop.exe") == ["Kelvane Kelvane"]

    # A client that changes FileConfigLocation does not move the programs' folder: they
    # start from the folder read at start-up.
    place_stand_ins(rig, OTHER_CONFIG, "uvotest.exe")
    set_config_folder(rig, OTHER_CONFIG + "\\")
    rig.send_command(ID_TEST, cls="ywnstart")
    rig.wait_for(lambda: len(started_lines(rig, CONFIG + r"\uvotest.exe")) == 2, what="uvotest again")
    assert started_lines(rig, OTHER_CONFIG + r"\uvotest.exe") == []
    set_config_folder(rig, CONFIG + "\\")
    assert still_serving(rig, service)

    # Other mouse messages, and identifiers with a notification code in the upper half,
    # leave the service as it was (the panel commands and the left click open the control
    # panel: its own tests cover them).
    def shown(): return [w["hwnd"] for w in rig.windows(pid=service.pid) if w["visible"]]
    windows_before = shown()
    for command in (ID_STATUS | 0x10000, ID_CONFIGURE | 0x10000, ID_INFORMATION | 0x10000,
                    ID_SERVICE_QUIT | 0x10000, ID_SERVICE_QUIT_ALT | 0x10000,
                    ID_TEST | 0x10000, 0x8004, 0x8005):
        rig.send_command(command, cls="ywnstart")
    for mouse in (WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_MBUTTONDOWN):
        rig.send(msg=WM_TRAYICON, lparam=mouse, cls="ywnstart")
    assert still_serving(rig, service)
    assert shown() == windows_before
    assert len(started_lines(rig, CONFIG + r"\uvotest.exe")) == 2
    assert started_lines(rig, r"C:\Program.exe") == []
    assert not rig.boxes()

    # With the real stop utility in the folder, Close and OK end the service: the utility
    # sends the quit command back. The icon is deleted on the way out.
    rig.install("ZqStop.exe", dest=CONFIG)
    rig.send_command(ID_CLOSE, cls="ywnstart", post=True)
    rig.answer_box("OK", title=TITLE)
    assert service.wait(timeout=30) == 0
    assert trace(rig)[-1][:2] == ["2", "0"], trace(rig)[-3:]
    rig.wait_gone(cls="ywnstart")

    # Without a menu in the loaded library (German has none) the service's own shows.
    # ID_SERVICE_QUIT_ALT ends the service as well.
    rig.host_path(CONFIG + r"\kvlengls.dll").unlink()
    rig.install("lang/kvlgermn.dll", dest=CONFIG)
    rig.reg_add(KEY + r"\Settings", "Language", 0x1030, kind="REG_DWORD")
    service = start_service(rig)
    own_menu = menu(rig, VK_ESCAPE)
    assert own_menu["width"] < english_menu["width"], (own_menu, english_menu)
    assert own_menu["height"] == english_menu["height"], (own_menu, english_menu)
    rig.send_command(ID_SERVICE_QUIT_ALT, cls="ywnstart")
    assert service.wait(timeout=30) == 0

print("tray window test passed")
