"""Wine loads zqusbdrv.sys as a kernel service: its imports resolve and its DriverEntry runs."""
from winerig import WineRig

with WineRig() as rig:
    sys_path = rig.install("zqusbdrv.sys", dest=r"C:\windows\system32\drivers")[0]
    rig.install("service-loader.exe")
    process = rig.start("service-loader.exe", "zqusbdrv", sys_path)
    code = process.wait(timeout=120)
    print(process.output())
    assert code == 0, process.output() + process.wine_log()
    assert "started: state 4" in process.output()
