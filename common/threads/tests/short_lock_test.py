"""The portable lock and condition of the Windows build, raced by short-lock-probe.exe."""
from winerig import WineRig

with WineRig() as rig:
    rig.install("short-lock-probe.exe")
    probe = rig.start("short-lock-probe.exe")
    code = probe.wait(timeout=540)
    printed = probe.output()
    assert code == 0 and printed.count(": ok") == 4, printed
    print(printed)
