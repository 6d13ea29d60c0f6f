"""Image file naming inside the real service: a client of the command channel takes the
unread images of the image folder one by one in number order, past gaps and past stray
and look-alike names, and IsImageGrabbed tells whether one still waits."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from service_rig import (SETTINGS_KEY, install_service, quit_service,  # noqa: E402
                         shown_properties, start_service)
from winerig import WineRig  # noqa: E402

CMD_GET_IMAGE = 2
GETIMAGE_OK, GETIMAGE_NOTHING_NEW = 0, 1


def get_image(rig):
    """CMD_GET_IMAGE through the command channel: (Result, ImagePath)."""
    status, out, err = rig.wine(r"C:\zqtest\command-channel-client.exe",
                                f"Command={CMD_GET_IMAGE}", timeout=30)
    assert status == 0, (status, out, err)
    block = json.loads(out.strip().splitlines()[-1])
    path = bytes.fromhex(block["ImagePath"]).split(b"\0")[0].decode("cp1252")
    return block["Result"], path


with WineRig() as rig:
    install_service(rig)
    rig.install("command-channel-client.exe")
    images = rig.host_path(r"C:\images")
    images.mkdir()
    for name in ("KVL00003.TIF", "kvl00004.raw", "KVL00007.TIF", "KVL00012.his", "kvl-1.tif",
                 "KVL99999999999.TIF", "KVL00005.tiff", "KVL0006.TIF", "notes.txt"):
        (images / name).write_bytes(b"x")
    rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", "C:\\images\\")
    assert rig.run("zqstart.exe", "-RegServer") == 0
    service = start_service(rig)

    assert shown_properties(rig)["IsImageGrabbed"] == 2
    base = "C:\\images\\\\"
    taken = [get_image(rig) for _ in range(4)]
    assert taken == [(GETIMAGE_OK, base + "KVL00003.TIF"), (GETIMAGE_OK, base + "KVL00004.RAW"),
                     (GETIMAGE_OK, base + "KVL00007.TIF"), (GETIMAGE_NOTHING_NEW, "")], taken
    assert shown_properties(rig)["IsImageGrabbed"] == 0

    # A file that arrives later, numbered after the highest name, is taken next.
    (images / "KVL00013.TIF").write_bytes(b"x")
    assert shown_properties(rig)["IsImageGrabbed"] == 2
    assert get_image(rig) == (GETIMAGE_OK, base + "KVL00013.TIF")
    quit_service(rig, service)

print("image naming service test passed")
