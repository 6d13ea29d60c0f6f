"""The test program's exit on a workstation whose image folder already holds images: an
exposure the imaging application has not fetched yet and other TIFF and raw files stay;
what appeared while the program ran (its own grab, a file written meanwhile) goes."""
import uvotest_rig as U
import sim_service
from winerig import WineRig

# (name, made when, kept at exit); None as the name: the image of the program's own grab.
WAITING_IMAGE = "KVL00000.TIF"
CASES = [
    (WAITING_IMAGE, "before", True),       # an exposure taken before the program started
    ("patient 0417.tif", "before", True),
    ("scan.RAW", "before", True),
    (None, "during", False),               # the program's own grab without X-ray
    ("meanwhile.tif", "during", False),
    ("meanwhile.raw", "during", False),
]


def main():
    with WineRig(env=sim_service.SIM_ENV) as rig:
        U.start_service(rig)
        images = rig.work / "images"
        U.image_road.expose_when_ready(rig)
        assert U.image_road.wait_image_file(rig, images).name == WAITING_IMAGE
        for name, when, _ in CASES:
            if when == "before" and name != WAITING_IMAGE:
                (images / name).write_bytes(name.encode() * 100)

        program = U.start_uvotest(rig)
        main_window = rig.wait_window(title=U.MAIN_TITLE, pid=program.pid)
        rig.click("Image Grab", title=U.MAIN_TITLE, pid=program.pid)
        grab = rig.wait_window(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
        U.wait_image_count(rig, program, 1)  # the waiting image, fetched and read whole
        before = {p.name: p.read_bytes() for p in images.iterdir()}
        rig.click("NoXrayGrab", hwnd=grab["hwnd"])
        U.wait_image_count(rig, program, 2)
        own = [p.name for p in U.image_road.image_files(images) if p.name not in before]
        assert len(own) == 1, own
        for name, when, _ in CASES:
            if when == "during" and name:
                (images / name).write_bytes(b"x")
        rig.click(id=1, hwnd=grab["hwnd"])
        rig.wait_gone(title=U.GRAB_TITLE, pid=program.pid, timeout=20)

        rig.click("EXIT", hwnd=main_window["hwnd"])
        assert program.wait(timeout=30) == 0
        left = {p.name for p in images.iterdir()}
        for name, when, kept in CASES:
            name = name or own[0]
            assert (name in left) == kept, (name, when, sorted(left))
            if kept:
                assert (images / name).read_bytes() == before[name], name
        print("uvotest exit: ok")


if __name__ == "__main__":
    main()
