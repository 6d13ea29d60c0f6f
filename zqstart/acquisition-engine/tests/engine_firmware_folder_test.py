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
    # Through a registry file: a command line would pass the name through the host's locale.
    reg_file = rig.work / "folder.reg"
    value = (FOLDER + "\\").replace("\\", "\\\\")
    reg_file.write_text("Windows Registry Editor Version 5.00\r\n\r\n"
                        f"[{KEY.replace('HKCU', 'HKEY_CURRENT_USER')}\\Location]\r\n"
                        f'"FileConfigLocation"="{value}"\r\n', encoding="utf-16")
    rig.wine("regedit", "/S", rig.win_path(reg_file))
    e.start()
    e.wait_icon(READY_BLINK, timeout=30)
    assert any(FIRMWARE_WRITE in line for line in e.sim_log()), e.sim_log()[-20:]
    assert not e.dialogs(), e.dialogs()
    e.quit()

print("engine firmware folder test passed")
