"""The file calls of the Windows build under Wine, run by file-calls-probe.exe in a folder of
the work folder: the replacing move in its one-step and its Windows 98/Me form, and 64-bit
file sizes."""
from winerig import WineRig

with WineRig() as rig:
    rig.install("file-calls-probe.exe")
    (rig.work / "files").mkdir()
    probe = rig.start("file-calls-probe.exe", rig.work_win + r"\files")
    code = probe.wait(timeout=120)
    printed = probe.output()
    assert code == 0 and printed.count(": ok") == 9, printed
    print(printed)
