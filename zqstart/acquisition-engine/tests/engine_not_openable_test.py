"""A sensor on the USB ports whose interface does not open: one message per loss, on the NT
family with a restart of its device node, on Windows 98 without; clean shut-down each time."""
import time

import sim_service
from engine_rig import SERVICE, EngineRig, engine_rig

NO_SENSOR = 227


def node_restarts(e):
    return sum(" node disable " in line for line in e.sim_log())


with engine_rig() as rig:
    e = EngineRig(rig, script=["fault not_openable"])
    for version, restarts in ((None, 1), ("win98", 0)):
        if version:
            rig.reg_add(rf"HKCU\Software\Wine\AppDefaults\{SERVICE}", "Version", version)
        sim_service.clear_sim_log(rig)
        e.start()
        e.wait_icon(NO_SENSOR, timeout=20)
        rig.wait_for(e.dialogs, timeout=20, what="the open-failed message")
        rig.wait_for(lambda: node_restarts(e) >= restarts, timeout=20, what="the node restarts")
        time.sleep(5)    # 25 more cycles, each trying to open
        assert len(e.dialogs()) == 1, (version, e.dialogs())
        assert node_restarts(e) == restarts, (version, e.sim_log()[-20:])
        for dialog in e.dialogs():
            rig.click(id=1, hwnd=dialog["hwnd"])
        e.quit()
