"""The GDI object count of a process that repaints the control panel's pages thousands of
times, and shows the dose overlay hundreds of times, stays flat."""
import json

from winerig import WineRig

with WineRig() as rig:
    rig.install("panel-gdi-probe.exe")
    probe = rig.start("panel-gdi-probe.exe")
    code = probe.wait(timeout=600)
    counts = [json.loads(line) for line in probe.output().splitlines() if line.startswith("{")]
    assert counts, probe.output()
    print(counts[0])
    assert code == 0, counts[0]
    assert counts[0]["before"] == counts[0]["after_repaints"] == counts[0]["after_overlays"]
