"""A configuration folder whose name holds a byte of 0x80-0x9F in the service's code page:
the service reads the firmware from it like from any other folder, the folder's bytes
going through its automation strings unchanged."""
from engine_rig import KEY, EngineRig, engine_rig

READY_BLINK = 232
FOLDER = "C:\\kvl\u20accfg"  # the euro sign: byte 0x80 in code page 1252
FIRMWARE_WRITE = " vendor ff out "

with engine_rig() as rig:
    e = EngineRig(rig)
    rig.install("lang/kvlengls.dll", "zqusbfw.bin", dest=FOLDER)
    rig.reg_add(KEY + r"\Location", "FileConfigLocation", FOLDER + "\\")
    assert rig.reg_query(KEY + r"\Location", "FileConfigLocation")[1] == FOLDER + "\\"
    e.start()
    e.wait_icon(READY_BLINK, timeout=30)
    assert any(FIRMWARE_WRITE in line for line in e.sim_log()), e.sim_log()[-20:]
    assert not e.dialogs(), e.dialogs()
    e.quit()

print("engine firmware folder test passed")
