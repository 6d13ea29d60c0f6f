"""The dose overlay on the screen: 31 on red, 30 on green, a second overlay shown while
the first is up puts the first back before it saves the screen, removing it restores what
the screen showed, and a capture that fails puts nothing back; then the service's own
overlay after an image, gone again after its polls."""
import os
import sys

from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "service-shell",
                                "control-panel", "tests"))
from panel_rig import install, keep_screen, pixels, quit_service, start, take_image, wait_ready  # noqa: E402

RED, GREEN = (255, 0, 0), (0, 255, 0)
WIDTH, HEIGHT = 1280, 1024  # the rig's display
AREA = (WIDTH - 250, HEIGHT - 50, 250, 25)  # where the overlay goes
COVER = (WIDTH - 400, HEIGHT - 100, 400, 100)


def crop(rig, shot, area):
    return pixels(rig, shot, area)



def step(rig, signal, name):
    rig.wait_for(lambda: rig.host_path(rf"C:\zqtest\{signal}").exists(), what=signal)
    return keep_screen(rig, name)


with WineRig() as rig:
    rig.install("overlay-probe.exe")
    probe = rig.start("overlay-probe.exe", "31", "30")
    step(rig, "ready", "overlay-before.png")
    # The striped cover alone: white and grey only.
    before = rig.wait_for(lambda: (lambda shot: shot if len(crop(rig, shot, COVER)) == 2 else None)(
        keep_screen(rig, "overlay-before.png")), what="the striped cover drawn")
    rig.host_path(r"C:\zqtest\go").write_text("")

    shot = step(rig, "shown-0", "overlay-dose-31.png")
    red = crop(rig, shot, AREA)
    assert red.get(RED, 0) > 300 and red.get(GREEN, 0) == 0, red
    rig.host_path(r"C:\zqtest\next-0").write_text("")

    shot = step(rig, "shown-1", "overlay-dose-30.png")
    green = crop(rig, shot, AREA)
    assert green.get(GREEN, 0) > 300 and green.get(RED, 0) == 0, green
    rig.host_path(r"C:\zqtest\next-1").write_text("")

    shot = step(rig, "restored", "overlay-restored.png")
    assert crop(rig, shot, COVER) == crop(rig, before, COVER), "the screen put back as it was"
    rig.host_path(r"C:\zqtest\exit").write_text("")
    assert probe.wait(timeout=30) == 0
    assert '"overlay":null' in probe.output()

with WineRig() as rig:
    # A capture that fails puts nothing back: the screen stays as it is.
    rig.install("overlay-probe.exe")
    probe = rig.start("overlay-probe.exe", "huge")
    step(rig, "ready", "overlay-huge-before.png")
    before = rig.wait_for(lambda: (lambda shot: shot if len(crop(rig, shot, COVER)) == 2 else None)(
        keep_screen(rig, "overlay-huge-before.png")), what="the striped cover drawn")
    rig.host_path(r"C:\zqtest\go").write_text("")
    shot = step(rig, "restored", "overlay-huge-restored.png")
    assert crop(rig, shot, COVER) == crop(rig, before, COVER)
    rig.host_path(r"C:\zqtest\exit").write_text("")
    assert probe.wait(timeout=30) == 0
    assert '"captured":false' in probe.output(), probe.output()

with WineRig() as rig:
    install(rig, settings={"LockDisable": 0x80, "ShowExposure": 1})
    service = start(rig)
    wait_ready(rig)
    take_image(rig)

    def corner():
        found = crop(rig, keep_screen(rig, "overlay-service.png"), AREA)
        return found if found.get(RED, 0) + found.get(GREEN, 0) > 300 else None
    rig.wait_for(corner, timeout=30, what="the dose overlay after the image")
    rig.wait_for(lambda: set(crop(rig, keep_screen(rig, "overlay-service-gone.png"), AREA)) == {(0, 0, 0)},
                 timeout=30, what="the overlay removed and the black screen back")
    quit_service(rig, service)
    assert service.wait(timeout=60) == 0
