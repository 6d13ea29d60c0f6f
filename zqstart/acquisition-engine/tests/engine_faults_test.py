"""Firmware that fails to load, then loads; battery low and battery off: the icons and the
messages the user sees, each message once per occurrence. An exposure read as an image, and
none for a sensor that names a model outside the table, which reads as not ready and is told
once."""
import time

import sim_service
from engine_rig import EngineRig, engine_rig

READY_BLINK, BATTERY_FAULT, NO_SENSOR, LOADING, NOT_READY = 232, 226, 227, 235, 229
LOW_BATTERY, LOW_BATTERY_BLINK = 228, 230


def dismiss(rig, e):
    for dialog in e.dialogs():
        rig.click(id=1, hwnd=dialog["hwnd"])


with engine_rig() as rig:
    e = EngineRig(rig, script=["fault firmware_refuse 3"])
    e.start()
    # Failed loads show no sensor; the poll repeats the bring-up until the firmware loads.
    e.wait_icon(READY_BLINK, timeout=60)
    states = e.icon_states()
    assert states.count((1, LOADING)) >= 2 and (1, NO_SENSOR) in states, states
    assert not e.dialogs(), "the firmware message waits for the fifth failure"

    # Battery low: the low-battery icons and one warning however long it lasts.
    before = len(e.icons())
    e.sensor("battery 4")
    e.wait_icon(LOW_BATTERY_BLINK, after=before, timeout=15)
    assert (1, LOW_BATTERY) in e.icons()[before:]
    rig.wait_for(e.dialogs, timeout=15, what="the battery-low warning")
    time.sleep(3)  # the warning stays single while the battery stays low
    assert len(e.dialogs()) == 1, e.dialogs()
    dismiss(rig, e)

    # Battery off, twice: the fault icon and one warning each time.
    for entry in range(2):
        before = len(e.icons())
        e.sensor("battery 6")
        e.wait_icon(BATTERY_FAULT, after=before, timeout=15)
        rig.wait_for(e.dialogs, timeout=10, what="the battery-off message")
        time.sleep(2)
        assert len(e.dialogs()) == 1, (entry, e.dialogs())
        dismiss(rig, e)
        before = len(e.icons())
        e.sensor("battery 0")
        e.wait_icon(READY_BLINK, after=before, timeout=15)
    # An exposure: the image is read in its two passes.
    e.sensor("expose")
    rig.wait_for(lambda: e.requests("I"), timeout=30, what="the LOW pass of the image")
    assert e.requests("H")
    e.check_threads()
    e.quit()

    # A sensor that names a model outside the table: its image is never read, it never shows
    # ready, the user is told once, and the sensor is asked again who it is.
    e.write_script(["fault bad_identity"])
    sim_service.clear_sim_log(rig)
    e.start()
    rig.wait_for(lambda: e.requests("E"), timeout=30, what="the sensor set up")
    time.sleep(1.0)
    e.sensor("expose")
    rig.wait_for(lambda: len(e.requests("A")) >= 4, timeout=30, what="identification again")
    assert not e.requests("H"), "no transfer for an unknown model"
    assert (1, READY_BLINK) not in e.icons() and (1, NOT_READY) in e.icons(), e.icon_states()
    told = [w for w in e.dialogs() if "[257]" in "".join(t["text"] for t in rig.texts(hwnd=w["hwnd"]))]
    assert len(told) == 1, e.dialogs()
    dismiss(rig, e)
    e.quit()
