"""Puts of Enable from an automation client while the poll runs: a shut-down quickly followed
by a bring-up, and a bring-up over a running one. Never two poll threads or watchdogs, and
never a request of the client's thread beside one of the poll thread."""
from engine_rig import SERVICE, EngineRig, engine_rig

READY_BLINK = 232


def put_enable(rig, value):
    status, out, _ = rig.wine(rf"{rig.work_win}\automation-client.exe", "set", "Zqstart.zqusb",
                              "Enable", str(value), timeout=90, what="automation-client")
    assert status == 0, out


def starts(e, kind):
    return [t for t in e.threads() if t[:2] == (kind, "start")]


with engine_rig() as rig:
    e = EngineRig(rig)
    rig.install("automation-client.exe")
    assert rig.run(SERVICE, "-RegServer") == 0
    e.start()
    e.wait_icon(READY_BLINK, timeout=30)

    # Off and on again at once: the old threads end before the new ones start.
    put_enable(rig, 0)
    assert (2, 0) in e.icons(), "the icon is removed"
    put_enable(rig, 1)
    e.wait_icon(READY_BLINK, timeout=30, after=len(e.icons()) - 1)
    alive = e.check_threads()
    assert len(starts(e, "poll")) == 2 and len(starts(e, "watchdog")) == 2, e.threads()
    assert len(alive["poll"]) == 1 and len(alive["watchdog"]) == 1, e.threads()

    # Another bring-up while the sensor is polled: polling pauses for it.
    before = len(e.icons())
    put_enable(rig, 2)
    e.wait_icon(READY_BLINK, timeout=30, after=before)
    e.check_threads()
    assert len(starts(e, "poll")) == 2, "the running threads go on"
    overlaps = [line for line in e.sim_log() if " overlap" in line]
    assert not overlaps, overlaps
    e.quit()
