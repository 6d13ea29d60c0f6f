"""The dose overlay on the screen: 31 on red, 30 on green, a second overlay shown while
the first is up puts the first back before it saves the screen, removing it restores what
the screen showed, and a capture that fails puts nothing back; then the service's own
overlay after an image, gone again after its polls."""
import os
import sys

from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "service-shell",
                                "control-panel", "tests"))
from panel_rig import Screen, install, quit_service, screen_when, start, take_image, wait_ready  # noqa: E402

RED, GREEN, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 0)
WIDTH, HEIGHT = 1280, 1024  # the rig's display
AREA = (WIDTH - 250, HEIGHT - 50, 250, 25)  # where the overlay goes
COVER = (WIDTH - 400, HEIGHT - 100, 400, 100)  # the probe's striped window


def signal(rig, name):
    rig.host_path(rf"C:\zqtest\{name}").write_text("")


def after(rig, name, screen_name):
    """Waits for the probe's file `name`, then keeps a screenshot."""
    rig.wait_for(lambda: rig.host_path(rf"C:\zqtest\{name}").exists(), what=name, interval=0.2)
    screen = Screen(rig)
    screen.keep(screen_name)
    return screen


def striped_cover(rig, name):
    """The probe's striped window alone in the corner: white and grey only."""
    rig.wait_for(lambda: rig.host_path(r"C:\zqtest\ready").exists(), what="the probe ready")
    return screen_when(rig, lambda screen: len(screen.pixels(COVER)) == 2, name,
                       what="the striped cover drawn")


with WineRig() as rig:
    rig.install("overlay-probe.exe")

    # A capture that fails puts nothing back: the screen stays as it is.
    probe = rig.start("overlay-probe.exe", "huge")
    before = striped_cover(rig, "overlay-huge-before.png")
    signal(rig, "go")
    assert after(rig, "restored", "overlay-huge-restored.png").pixels(COVER) == before.pixels(COVER)
    signal(rig, "exit")
    assert probe.wait(timeout=30) == 0
    assert '"captured":false' in probe.output(), probe.output()
    for name in ("ready", "go", "restored", "exit"):
        rig.host_path(rf"C:\zqtest\{name}").unlink()

    probe = rig.start("overlay-probe.exe", "31", "30")
    before = striped_cover(rig, "overlay-before.png")
    signal(rig, "go")
    red = after(rig, "shown-0", "overlay-dose-31.png").pixels(AREA)
    assert red.get(RED, 0) > 300 and red.get(GREEN, 0) == 0, red
    signal(rig, "next-0")
    green = after(rig, "shown-1", "overlay-dose-30.png").pixels(AREA)
    assert green.get(GREEN, 0) > 300 and green.get(RED, 0) == 0, green
    signal(rig, "next-1")
    restored = after(rig, "restored", "overlay-restored.png")
    assert restored.pixels(COVER) == before.pixels(COVER), "the screen put back as it was"
    signal(rig, "exit")
    assert probe.wait(timeout=30) == 0
    assert '"overlay":null' in probe.output()

with WineRig() as rig:
    install(rig, settings={"LockDisable": 0x80, "ShowExposure": 1})
    service = start(rig)
    wait_ready(rig)
    take_image(rig)
    screen_when(rig, lambda s: s.pixels(AREA).get(RED, 0) + s.pixels(AREA).get(GREEN, 0) > 300,
                "overlay-service.png", what="the dose overlay after the image")
    screen_when(rig, lambda s: set(s.pixels(AREA)) == {BLACK}, "overlay-service-gone.png",
                what="the overlay removed and the black screen back")
    quit_service(rig, service)
    assert service.wait(timeout=60) == 0
