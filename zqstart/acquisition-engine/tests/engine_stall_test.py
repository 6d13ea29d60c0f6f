"""A poll that hangs in a request: the watchdog releases one that a cancel ends; for one
that ignores cancelling it asks "V333", whose Retry, Ignore and Abort each do their part,
Abort replacing the poll thread (the hung one is abandoned, not killed). A quit during a
stall still ends the service."""
import time

from engine_rig import EngineRig, engine_rig

READY, READY_BLINK = 225, 232


def polls(e):
    return len(e.requests("B"))


def polls_stopped(e, quiet=3, timeout=30):
    """Waits until no status request has gone out for `quiet` seconds: the poll hangs."""
    seen = {"count": polls(e), "since": time.monotonic()}

    def quiet_long_enough():
        count = polls(e)
        if count != seen["count"]:
            seen["count"], seen["since"] = count, time.monotonic()
        return time.monotonic() - seen["since"] >= quiet

    e.rig.wait_for(quiet_long_enough, timeout=timeout, what="the poll hanging")


def polling_again(e, timeout=20):
    count = polls(e)
    e.rig.wait_for(lambda: polls(e) >= count + 3, timeout=timeout, what="polls going on")


with engine_rig() as rig:
    e = EngineRig(rig)
    e.start()
    e.wait_icon(READY_BLINK, timeout=30)

    # A read that a cancel ends: released by the watchdog, no box.
    e.sensor("fault hang 1")
    rig.wait_for(lambda: any(" cancel" in line for line in e.sim_log()), timeout=20,
                 what="the watchdog cancelling the hung read")
    polling_again(e)
    assert not rig.boxes(), rig.boxes()

    # A read that ignores cancelling: released first, then the box at the next stall.
    e.sensor("fault hang_nocancel 1")
    box = rig.wait_box(title="V333", timeout=25)
    assert "Abort" in box["buttons"] and "Retry" in box["buttons"] and "Ignore" in box["buttons"], box
    for answer in ("retry", "ignore"):
        rig.answer_box(answer, title="V333")
        start = time.monotonic()
        rig.wait_box(title="V333", timeout=15)
        assert time.monotonic() - start > 4, f"after {answer} the next box waits for a stall"
    assert [t for t in e.threads() if t[0] == "poll"] == [("poll", "start", 1)]
    rig.answer_box("abort", title="V333")
    rig.wait_for(lambda: [t for t in e.threads() if t[:2] == ("poll", "start")][1:], timeout=15,
                 what="a new poll thread")
    e.check_threads()
    # The hung thread is abandoned, never killed: once its read ends it runs out by itself,
    # touching nothing, and the service goes on with the new thread.
    assert ("poll", "abandoned", 1) in e.threads(), e.threads()
    assert not [t for t in e.threads() if t[1] == "killed"], e.threads()
    e.sensor("clear hang_nocancel")
    rig.wait_for(lambda: ("poll", "end", 1) in e.threads(), timeout=15,
                 what="the abandoned poll thread running out")
    polling_again(e)
    e.check_threads()
    e.quit()

    e.write_script([])
    e.start()
    e.wait_icon(READY_BLINK, timeout=30)
    # A quit while the poll hangs: the service still ends, its threads with it.
    e.sensor("fault hang_nocancel")
    polls_stopped(e)
    took = e.quit(timeout=40)
    assert took < 30, took
