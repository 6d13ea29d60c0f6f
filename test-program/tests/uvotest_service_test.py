"""The test program beside the real service with the simulated sensor, driven from
another process: start-up settings, the status test, an image grabbed without X-ray and
fetched (checked on the screen at computed pixels), a pattern file and a refused head,
the cycle test's log, the status once the service is gone, and the exit that deletes only
what it may."""
import re
import struct

import uvotest_rig as U
import sim_service
from winerig import WineRig

BM_CLICK = 0x00F5
EM_SETSEL = 0x00B1
WM_CHAR = 0x0102

def control(rig, dialog, control_id):
    return next(t["hwnd"] for t in rig.texts(hwnd=dialog["hwnd"]) if t.get("id") == control_id)


def type_into(rig, edit, text):
    rig.send(EM_SETSEL, 0, 0xFFFFFFFF, hwnd=edit)
    for ch in text:
        rig.send(WM_CHAR, ord(ch), 1, hwnd=edit)


def check_screen(rig, main, image_file):
    """The view's corners and the tallest histogram bar where the program's rules put them."""
    view_width, view_height = U.view_size(main)
    view, histogram = U.expected_view(image_file.read_bytes(), view_width, view_height)
    screen = U.Screen(rig.screenshot("image-grab.png"))
    ox, oy = U.find_client_origin(screen, U.window_origin(rig, U.GRAB_TITLE), view)
    last = view_height - 1
    assert screen.at(ox + 10 + view_width - 1, oy + 10 + last) == (view[last][-1],) * 3
    peak = max(range(256), key=lambda i: histogram[i])
    hx, hb = max(10 + view_width, 300) + 120, view_height
    # The bar's line runs from the base line up to, not including, hb - 200.
    bar = [screen.at(ox + hx + peak, oy + y) for y in range(hb - 199, hb + 1)]
    assert all(p == (0, 0, 0) for p in bar), f"bar {peak} is not 200 pixels high"
    assert screen.at(ox + hx + peak, oy + hb - 200) != (0, 0, 0), "bar taller than 200 pixels"


def main():
    with WineRig(env=sim_service.SIM_ENV) as rig:
        service = U.start_service(rig)
        images = rig.work / "images"
        rig.reg_add(rf"{U.SETTINGS_KEY}\Settings", "IntegrationTime", "200", kind="REG_DWORD")
        program = U.start_uvotest(rig)
        main_window = rig.wait_window(title=U.MAIN_TITLE, pid=program.pid)
        # Start-up: the integration time 500 through the service, stored by it.
        rig.wait_for(lambda: rig.reg_query(rf"{U.SETTINGS_KEY}\Settings", "IntegrationTime")
                     == ("REG_DWORD", 500), timeout=20, what="IntegrationTime 500")
        labels = {t.get("id"): t["text"] for t in rig.texts(hwnd=main_window["hwnd"])}
        assert labels == {None: "Uvotest", 1: "EXIT", 2: "Annulla", 1000: "Test",
                          1001: "Image Grab", 1002: "Service"}, labels

        assert U.status_lines(rig, program) == ["Passed"] * 5

        # An image without X-ray, fetched and shown with its histogram.
        rig.click("Image Grab", title=U.MAIN_TITLE, pid=program.pid)
        grab = rig.wait_window(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
        rig.click("NoXrayGrab", hwnd=grab["hwnd"])
        U.wait_image_count(rig, program, 1)
        fetched = sorted(images.glob("KVL*.TIF"))
        assert [p.name for p in fetched] == ["KVL00000.TIF"], fetched
        width, height, _, _ = U.image_road.read_image_file(fetched[0])
        assert U.drawn(program, "Original dimensions")[2] == \
            f"Original dimensions : {width} X {height}   "
        check_screen(rig, program, fetched[0])

        # A file of another kind becomes the pattern and is deleted; a head with no pixels
        # is refused in a box and the file kept.
        (images / "KVL00001.TIF").write_bytes(b"not an image at all" * 10)
        U.wait_image_count(rig, program, 2)
        rig.wait_for(lambda: not (images / "KVL00001.TIF").exists(), timeout=10, what="pattern deleted")
        assert U.drawn(program, "Original dimensions")[2] == "Original dimensions : 256 X 256   "
        no_pixels = b"RAW1" + struct.pack("<II", 0, 7) + bytes([2, 0, 0, 0]) + bytes(64)
        (images / "KVL00002.RAW").write_bytes(no_pixels)
        box = rig.wait_box(title="ERROR", timeout=20)
        assert box["text"] == "V813 getimg:image file head error ", box
        rig.answer_box("OK", title="ERROR")
        assert (images / "KVL00002.RAW").exists()
        assert U.drawn(program, "Number of images")[2] == "Number of images :  2 "

        # The cycle test every second: a start line, then status lines, CR LF CR each.
        type_into(rig, control(rig, grab, 1031), "1")
        cycle_box = control(rig, grab, 1028)
        rig.send(BM_CLICK, hwnd=cycle_box)
        log_path = rig.host_path(r"\cycle.log")
        rig.wait_for(lambda: log_path.exists() and log_path.read_bytes().count(b"S = ") >= 3,
                     timeout=60, what="three cycle steps")
        rig.send(BM_CLICK, hwnd=cycle_box)
        log = log_path.read_bytes()
        lines = log.split(b"\r\n\r")
        assert lines[-1] == b"", log
        start = re.fullmatch(rb"----------------- Start Cycle Test \(T = (-?\d+) every 1000 \) ", lines[0])
        assert start, lines[0]
        ticks = [int(start.group(1))]
        for line in lines[1:-1]:
            m = re.fullmatch(rb"S = ([0-9a-f]{4}) B= ([0-9a-f]{4}) \(T = (-?\d+) \) \* ", line)
            assert m, line
            assert int(m.group(1), 16) & 0x10, line  # the sensor is present
            ticks.append(int(m.group(3)))
        assert all(b - a > 1000 for a, b in zip(ticks, ticks[1:])), ticks
        rig.click(id=1, hwnd=grab["hwnd"])
        rig.wait_gone(title=U.GRAB_TITLE, pid=program.pid, timeout=20)

        # A battery fault stops the chain at the Power line.
        sim_service.add_to_script(rig, "battery 2")
        rig.wait_for(lambda: U.status_lines(rig, program) == ["Passed"] * 3 + ["Failure", "Not tested"],
                     timeout=60, what="battery fault in the status test")

        # The service ends: the status reads as not connected, not as the last answer.
        sim_service.quit(rig, service, timeout=60)
        assert U.status_lines(rig, program) == ["Not Connected"] + ["Not tested"] * 4

        # The exit deletes only regular files whose long names end in .tif or .raw.
        for name in ("x.tiff", "y.rawdata", "keep.txt", "old.raw", "other.tif"):
            (images / name).write_bytes(b"x")
        (images / "folder.tif").mkdir()
        rig.click("EXIT", hwnd=main_window["hwnd"])
        assert program.wait(timeout=30) == 0
        left = sorted(p.name for p in images.iterdir())
        assert left == ["folder.tif", "keep.txt", "x.tiff", "y.rawdata"], left
        print("uvotest with the service: ok")


if __name__ == "__main__":
    main()
