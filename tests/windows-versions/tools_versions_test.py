"""The test program and the two utilities in a prefix set to each Windows version the
programs run on, each doing its main job: the test program beside the service with the
simulated sensor passes its status test and grabs an image without X-ray, the stop utility
ends the service, and the download utility saves a file from a web server."""
import os
import sys

SOURCE = os.environ.get("ZQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "test-program", "tests"))
sys.path.insert(0, os.path.join(SOURCE, "download-utility"))

import uvotest_rig as U  # noqa: E402
from test_http_server import ALL_BYTES, TestHttpServer, clear_proxy_environment  # noqa: E402
import sim_service  # noqa: E402
from winerig import DRAWN_TEXTS_ENV, WineRig  # noqa: E402

VERSIONS = ["win98", "winme", "win2k", "winxp"]
STOPPED = "Zqstart Stopped.            "
DOWNLOADED = "Download successful"


def drawn_texts(rig, program, *args, timeout=30):
    """Runs a program of the work folder to its end with exit code 0; the texts it drew."""
    process = rig.start(program, *args, env=DRAWN_TEXTS_ENV)
    code = process.wait(timeout=timeout)
    assert code == 0, (program, f"exit code {code:#x}")
    return [text for _, _, text in process.drawn_texts()]


def uvotest_grabs_an_image(rig, version):
    program = U.start_uvotest(rig)
    assert U.status_lines(rig, program) == ["Passed"] * 5, version
    rig.click("Image Grab", title=U.MAIN_TITLE, pid=program.pid)
    grab = rig.wait_window(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
    rig.click("NoXrayGrab", hwnd=grab["hwnd"])
    U.wait_image_count(rig, program, 1)
    files = sorted((rig.work / "images").glob("KVL*.TIF"))
    assert [p.name for p in files] == ["KVL00000.TIF"], version
    width, height, _, _ = U.image_road.read_image_file(files[0])
    assert U.drawn(program, "Original dimensions")[2] == f"Original dimensions : {width} X {height}   ", version
    rig.click(id=1, hwnd=grab["hwnd"])
    rig.wait_gone(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
    main = rig.wait_window(title=U.MAIN_TITLE, pid=program.pid)
    rig.click("EXIT", hwnd=main["hwnd"])
    assert program.wait(timeout=30) == 0, version


def check(version, server):
    with WineRig(env=sim_service.SIM_ENV) as rig:
        rig.set_windows_version(version)
        rig.install("ZqStop.exe", "webget.exe")
        service = U.start_service(rig)
        uvotest_grabs_an_image(rig, version)

        assert STOPPED in drawn_texts(rig, "ZqStop.exe"), version
        assert service.wait(timeout=30) == 0, version
        rig.wait_gone(cls=U.TRAY)

        assert DOWNLOADED in drawn_texts(rig, "webget.exe", server.url("/data/bytes.bin"), timeout=60), version
        assert (rig.work / "bytes.bin").read_bytes() == ALL_BYTES, version


clear_proxy_environment()
with TestHttpServer() as web_server:
    for name in VERSIONS:
        check(name, web_server)
print("test program and utilities on each Windows version: ok")
