"""What the hostile-day tests share: the engine rig's service registered for automation
clients, writing its images into one folder and starting no imaging application."""
from engine_rig import KEY, SERVICE, EngineRig

IMAGES = r"C:\zqtest\images"


def automation_service(rig, settings=None, extra=()):
    """An EngineRig with the automation client (and `extra` programs) installed, the service
    registered and its image folder made; the service is not started yet."""
    e = EngineRig(rig, settings=settings)
    rig.install("automation-client.exe", *extra)
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(KEY + r"\Location", "FinalLocation", IMAGES)
    rig.reg_add(KEY + r"\Location", "ProgramPath", "")
    (rig.work / "images").mkdir()
    return e


def get_image(rig, mode, how="ref", box=None):
    """One late-bound GetImage in its own client process (Data passed `how`: ref, value,
    refi4 or missing); a box it makes the service show is checked and answered first.
    Returns the client's lines as a dict (hr, result, path, bytes, height, number)."""
    client = rig.start("automation-client.exe", "getimage", "Zqstart.zqusb", str(mode), how)
    if box:
        shown = rig.wait_box(title=box[0], timeout=30)
        assert (shown["title"], shown["text"]) == box, shown
        rig.click(id=1, hwnd=shown["hwnd"])
    assert client.wait(timeout=60) == 0, client.output()
    got = {}
    for line in client.output().splitlines():
        key, _, value = line.rstrip("\r").partition(" ")
        got[key] = value
    return got
