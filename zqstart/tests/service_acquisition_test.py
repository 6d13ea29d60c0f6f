"""An image taken without X-ray from the simulated sensor and fetched by automation clients:
early bound with the bitmap in a byte array, and by a script passing variables."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
import sim_service
from service_rig import client, install_service, quit_service
from winerig import WineRig

SERVICE = "zqstart-sim.exe"

with WineRig() as rig:
    install_service(rig)
    sim_service.install(rig, SERVICE, language=False)
    shutil.copy(os.path.join(os.path.dirname(__file__), "late_binding_image.vbs"), rig.work)
    assert rig.run(SERVICE, "-RegServer") == 0
    service = sim_service.start(rig, SERVICE, timeout=30)
    for name, value in (("ProgramPath", ""), ("FinalLocation", r"C:\images")):
        assert client(rig, "set", "Zqstart.zqusb", name, value)[0] == 0

    status, lines = client(rig, "grab", "Zqstart.zqusb", "60000", timeout=120)
    assert status == 0, lines
    assert r"GetImage: result 0, path C:\images\KVL00000.TIF" in lines, lines
    # 1000 x 1100 pixels, rows padded to 1000: 40 + 1024 + 1000 * 1100 bytes.
    assert "bitmap: 1101064 bytes, 1000 x 1100, 8 bits per pixel" in lines, lines

    status, out, err = rig.wine("cscript", "//nologo", rf"{rig.work_win}\late_binding_image.vbs",
                                timeout=120)
    lines = [l.rstrip("\r") for l in out.splitlines()]
    assert status == 0 and lines and lines[-1] == "done", (out, err)
    assert "GetImage=0" in lines and r"Path=C:\images\KVL00001.TIF" in lines, lines
    assert "DataVarType=8209" in lines, lines  # an array of bytes
    assert "DimX=1000 DimY=1100" in lines, lines
    quit_service(rig, service)
print("service acquisition: ok")
