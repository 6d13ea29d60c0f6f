"""The service with the simulated sensor: power-up to stand-by with its icon sequence, a
sensor absent at start and then plugged in, a sensor lost for a while and then back; each
with a clean shut-down and never a second poll thread."""
import time

from engine_rig import EngineRig, engine_rig

READY, READY_BLINK, NO_SENSOR, NOT_READY, LOADING = 225, 232, 227, 229, 235
FIRMWARE_WRITE = " vendor ff out "


def downloads(e):
    return sum(FIRMWARE_WRITE in line for line in e.sim_log())


with engine_rig() as rig:
    # Not-found warnings get their dialog only with CheckConnect.
    e = EngineRig(rig, settings={"CheckConnect": 1})

    # Normal power-up: no sensor yet, device open, firmware loading, ready; then the poll
    # follows the sensor's start (not ready) to the blinking stand-by icon.
    e.start()
    e.wait_icon(READY_BLINK, timeout=30)
    states = e.icon_states()
    assert states[:4] == [(0, NO_SENSOR), (1, NOT_READY), (1, LOADING), (1, READY)], states
    assert (1, NOT_READY) in states[4:], "the sensor's start shows as not ready"
    assert e.requests("A") and e.requests("D") and e.requests("E"), e.sim_log()[-20:]
    assert downloads(e) >= 1
    assert not e.dialogs()

    # Lost for a while, then back: one message, one bring-up.
    before, loads = len(e.icons()), downloads(e)
    e.sensor("unplug")
    e.wait_icon(NO_SENSOR, after=before, timeout=15)
    rig.wait_for(e.dialogs, timeout=20, what="the not-found message")
    time.sleep(5)    # 25 more cycles without the sensor
    assert len(e.dialogs()) == 1, e.dialogs()
    assert downloads(e) == loads, "no bring-up while the sensor is away"
    before = len(e.icons())
    e.sensor("plug")
    e.wait_icon(READY_BLINK, after=before, timeout=30)
    assert downloads(e) == loads + 1, "one bring-up when it is back"
    assert len(e.dialogs()) == 1, "no new message when it is back"
    for dialog in e.dialogs():
        rig.click(id=1, hwnd=dialog["hwnd"])
    e.check_threads()
    assert not [line for line in e.sim_log() if " overlap" in line], "one request at a time"
    e.quit()
    assert e.icons()[-1] == (2, 0), "the icon is removed at shut-down"
    assert e.requests("F")[-1].split()[3][4:6] == "01", "idle mode on at shut-down"

    # Absent at start, plugged in later.
    e.write_script(["unplug"])
    e.start()
    e.wait_icon(NO_SENSOR, timeout=20)
    time.sleep(3)
    assert (1, READY) not in e.icons()[-5:]
    e.sensor("plug")
    e.wait_icon(READY_BLINK, timeout=30, after=len(e.icons()) - 1)
    e.quit()
