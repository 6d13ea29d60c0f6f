"""The driver's scenarios in the kernel harness, one group per test (the name's last word)."""
import os

from winerig import WineRig

group = os.environ["ZQ_TEST_NAME"].rsplit("_", 1)[-1]
with WineRig() as rig:
    rig.install("zqusbdrv-scenarios.exe")
    process = rig.start("zqusbdrv-scenarios.exe", group)
    code = process.wait(timeout=600)
    print(process.output())
    assert code == 0, f"{code} scenarios of group {group} failed"
