"""The main job: the sensor service under Wine, shown step by step for a person.

Registers the service, starts it with the simulated sensor, shows the settings it created
and its command block, drives it from an automation client in another process (reads and
writes properties, takes an image and fetches it, fires its event), and stops it with the
quit command. Run by ./demo.sh after the build.
"""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "rig"))
sys.path.insert(0, str(ROOT / "zqstart" / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "image-road"))
sys.path.insert(0, str(ROOT / "test-program" / "tests"))

import image_road  # noqa: E402
import uvotest_rig  # noqa: E402
import sim_service  # noqa: E402
import winerig  # noqa: E402
from service_rig import (CLSID, CONFIG_FOLDER, LIBID, SETTINGS_KEY, TRAY,  # noqa: E402
                         client, install_service)
from winerig import WineRig  # noqa: E402

SERVICE = "zqstart-sim.exe" if winerig.built_file("zqstart-sim.exe").exists() else "zqstart.exe"


def step(title):
    print(f"\n== {title}")


def show(label, value):
    print(f"   {label:<34} {value}")


def show_key(rig, key, names=None):
    values = rig.reg_query(key) or {}
    for name, (kind, data) in sorted(values.items()):
        if names is None or name in names:
            show(f"{name or '(default)'} [{kind}]", data)


def client_lines(rig, *args):
    status, lines = client(rig, *args)
    for line in lines:
        print(f"   | {line}")
    return status


def demo_uvotest(rig):
    """The test and service program beside the service: its status test, then an image
    without X-ray fetched and shown in the Image Grab dialog, saved as a picture."""
    U = uvotest_rig
    step("The test program uvotest.exe beside the service")
    rig.install(U.UVOTEST)
    program = U.start_uvotest(rig)
    main_window = rig.wait_window(title=U.MAIN_TITLE, pid=program.pid)
    show("main dialog", ", ".join(t["text"] for t in rig.texts(hwnd=main_window["hwnd"])[1:]))
    show("IntegrationTime set by it", rig.reg_query(rf"{SETTINGS_KEY}\Settings", "IntegrationTime")[1])
    rig.click("Test", hwnd=main_window["hwnd"])
    test = rig.wait_window(title="Test", pid=program.pid, timeout=20)
    rig.wait_for(lambda: U.child_text(rig, 1002, hwnd=test["hwnd"]) != "Not tested", timeout=20)
    for label, result in ((1001, 1002), (1003, 1004), (1005, 1006), (1007, 1008), (1009, 1010)):
        show(f"status test: {U.child_text(rig, label, hwnd=test['hwnd'])}",
             U.child_text(rig, result, hwnd=test["hwnd"]))
    rig.click(id=1, hwnd=test["hwnd"])
    rig.wait_gone(title="Test", pid=program.pid, timeout=20)

    step("Image Grab: NoXrayGrab takes an image without X-ray; the dialog fetches and shows it")
    rig.click("Image Grab", hwnd=main_window["hwnd"])
    grab = rig.wait_window(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
    rig.click("NoXrayGrab", hwnd=grab["hwnd"])
    U.wait_image_count(rig, program, 1)
    for prefix in ("Original dimensions", "View dimensions", "Number of images"):
        show("drawn", U.drawn(program, prefix)[2])
    png = U.save_window_picture(rig, U.GRAB_TITLE, ROOT / "build" / "demo-uvotest.png")
    show("picture of the dialog", png)
    rig.click(id=1, hwnd=grab["hwnd"])
    rig.wait_gone(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
    rig.click("EXIT", hwnd=main_window["hwnd"])
    show("uvotest exit code", program.wait(timeout=30))
    left = sorted(p.name for p in rig.host_path(r"C:\kvlimages").iterdir())
    show("left in C:\\kvlimages (what was there before the test program started)",
         ", ".join(left) or "(nothing)")


def main():
    print("Kelvane USB sensor service: demonstration under Wine")
    print(f"(program {SERVICE}, private Wine prefix, virtual display)")
    winerig.make_template(force=False)
    with WineRig(name="demo", env=sim_service.SIM_ENV) as rig:
        install_service(rig)
        image_road.prepare(rig)
        rig.install(SERVICE)
        # The shipped language libraries, as an installation puts them beside the firmware.
        languages = sorted(p.name for p in winerig.DIST_DIR.glob("kvl*.dll"))
        rig.install(*languages, dest=CONFIG_FOLDER, source=winerig.DIST_DIR)
        # The controller firmware that the bring-up downloads into the (simulated) sensor.
        rig.install("zqusbfw.bin", dest=CONFIG_FOLDER)
        step(f"Installed in the configuration folder {CONFIG_FOLDER}")
        show("language libraries", ", ".join(languages))

        step(f"Register the service: {SERVICE} -RegServer")
        code = rig.run(SERVICE, "-RegServer")
        show("exit code", code)
        show("ProgID Zqstart.zqusb ->", rig.reg_query(r"HKCR\Zqstart.zqusb\CLSID", "")[1])
        show("LocalServer32 ->",
             rig.reg_query(rf"HKCR\CLSID\{CLSID}\LocalServer32", "")[1])
        show("type library ZQSTARTLib 1.0 ->",
             rig.reg_query(rf"HKCR\TypeLib\{LIBID}\1.0\0\win32", "")[1])

        step("Start the service")
        service = rig.start(SERVICE)
        window = rig.wait_window(cls=TRAY, timeout=30)
        show("tray window", f"class {window['class']!r}, title {window['title']!r}, "
                            f"hidden: {not window['visible']}")
        block = rig.mapping("kelvane3filemap", read=280)
        show("command block 'kelvane3filemap'",
             f"{len(block['bytes']) // 2} bytes" if block else "missing")
        show("second start", f"exit code {rig.run(SERVICE, timeout=30)} (one service only)")

        step(rf"Settings it created under HKCU\Software\Morvek\KelvaneSensor")
        for section in ("Location", "Settings", "Strings"):
            print(f"   [{section}]")
            show_key(rig, rf"{SETTINGS_KEY}\{section}")

        step("An automation client in another process reads every property (late bound)")
        client_lines(rig, "show", "Zqstart.zqusb")

        step("The client changes settings; the service saves them at once")
        client_lines(rig, "set", "Zqstart.zqusb", "IntegrationTime", "300")
        client_lines(rig, "set", "Zqstart.zqusb", "FinalLocation", "C:\\kvlimages\\")
        client_lines(rig, "set", "Zqstart.zqusb", "ProgramPath", "")
        show("registry IntegrationTime", rig.reg_query(rf"{SETTINGS_KEY}\Settings",
                                                        "IntegrationTime")[1])
        show("registry FinalLocation", rig.reg_query(rf"{SETTINGS_KEY}\Location",
                                                      "FinalLocation")[1])

        step("An image without X-ray: NoXRayGrab, IsImageGrabbed, GetImage with its bitmap")
        if client_lines(rig, "grab", "Zqstart.zqusb", "60000") == 0:
            images = sorted(p.name for p in rig.host_path(r"C:\kvlimages").iterdir())
            show("files in C:\\kvlimages", ", ".join(images))

        step("Events: FireEvent reaches only the sinks of the object it is called on")
        client_lines(rig, "events", "Zqstart.zqusb.1")

        step("Take an image: the simulated sensor is exposed, the service reads it in two passes,")
        print("   corrects it and stores it in FinalLocation; a client fetches it with GetImage")
        folder = rig.host_path(r"C:\kvlimages")
        earlier = image_road.image_files(folder)
        image_road.expose_when_ready(rig)
        image_file = image_road.wait_image_file(rig, folder, known=earlier)
        width, height, depth, _ = image_road.read_image_file(image_file)
        show("image file", f"{rig.win_path(image_file)} ({width} x {height}, {8 * depth} bits)")
        got = image_road.fetch(rig)
        show("GetImage by a client", f"result {got.get('result')}, path {got.get('path')}, "
                                     f"bitmap of {got.get('bytes')} bytes")
        png = image_road.write_png(image_file, ROOT / "build" / "demo-image.png")
        show("converted for viewing", png)

        demo_uvotest(rig)

        step("Stop the service with the quit command (WM_COMMAND 105 to 'ywnstart')")
        rig.send_command(105, cls=TRAY, timeout=30)
        code = service.wait(timeout=60)
        show("service exit code", code)
        show("command block after the end",
             "gone" if rig.mapping("kelvane3filemap") is None else "still there")
        print("\nDemonstration finished." if code == 0 else "\nThe service did not end cleanly.")
        return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
