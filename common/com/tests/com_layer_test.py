"""Runs the in-process checks of the COM server layer under Wine."""
from winerig import WineRig

with WineRig() as rig:
    rig.install("com-layer-test.exe")
    status, out, err = rig.wine(rf"{rig.work_win}\com-layer-test.exe", timeout=60)
    print(out)
    failed = [line for line in out.splitlines() if not line.startswith("ok ")]
    assert status == 0 and not failed, failed or err
