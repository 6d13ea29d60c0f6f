"""What the hostile-day tests share: the engine rig's service registered for automation
clients, writing its images into one folder and starting no imaging application."""
from engine_rig import KEY, SERVICE, EngineRig

IMAGES = r"C:\zqtest\images"


def automation_service(rig, settings=None, extra=()):
    """An EngineRig with the automation client (and `extra` programs) installed, the service
    registered and its image folder made; the service is not started yet."""
    e = EngineRig(rig, settings=settings)
    rig.install("automation-client.exe", *extra)
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(KEY + r"\Location", "FinalLocation", IMAGES)
    rig.reg_add(KEY + r"\Location", "ProgramPath", "")
    (rig.work / "images").mkdir()
    return e
