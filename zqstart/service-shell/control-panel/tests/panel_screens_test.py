"""Every page of the control panel drawn in the shipped English with the simulated sensor
ready, saved as screenshots in build/screens for a person to look at, and the status
page's colours read back from the screen: ready in green, a battery fault in red, no
sensor in red."""
import os
import sys

from winerig import WineRig

sys.path.insert(0, os.path.dirname(__file__))
from sim_service import add_to_script  # noqa: E402
from panel_rig import (GREEN, RED, choose_page, colour_count, install, open_panel,  # noqa: E402
                       quit_service, screen_when, start, take_image, wait_ready)

PAGES = ["status", "configuration", "information", "dose", "debug",
         "sensor-map-1", "sensor-map-2", "sensor-map-3", "sensor-map-4"]
LINE = 25  # the height of one line of the status page's 20-pixel font, with room
BLACK = (0, 0, 0)


def value_area(line):
    """The value column of a status page line, in the tab control's client area."""
    return 220, 100 + 30 * line, 300, LINE


def page_drawn(rig, name, check):
    """Waits until the screen shows what `check(screen)` looks for; keeps it as `name`."""
    return screen_when(rig, check, name, what=f"{name} drawn")


def has_text(rig, state):
    # Black text somewhere inside the page's inner part (25 pixels in from each side).
    width, height = state["tab_size"]
    return lambda screen: colour_count(screen, state, (25, 25, width - 50, height - 50), BLACK) > 50


with WineRig() as rig:
    # No message dialogs over the panel: their texts still reach the status page.
    install(rig, settings={"LockDisable": 0x82, "ShowExposure": 0, "ErrorEnable": 0},
            languages=("kvlengls.dll",))
    service = start(rig)
    wait_ready(rig)
    take_image(rig)  # the dose page then shows an image's figures

    state = open_panel(rig)
    assert state["tabs"] == 9
    page_drawn(rig, "panel-status-ready.png",
               lambda shot: colour_count(shot, state, value_area(0), GREEN) > 30
               and colour_count(shot, state, value_area(1), GREEN) > 30
               and colour_count(shot, state, value_area(2), GREEN) > 30
               and colour_count(shot, state, value_area(0), RED) == 0)
    for page, name in enumerate(PAGES[1:], start=1):
        state = choose_page(rig, page)
        page_drawn(rig, f"panel-{page}-{name}.png", has_text(rig, state))

    state = choose_page(rig, 0)
    add_to_script(rig, "battery 6")
    page_drawn(rig, "panel-status-battery-fault.png",
               lambda shot: colour_count(shot, state, value_area(2), RED) > 30
               and colour_count(shot, state, value_area(0), GREEN) > 30)
    add_to_script(rig, "unplug")
    page_drawn(rig, "panel-status-no-sensor.png",
               lambda shot: colour_count(shot, state, value_area(0), RED) > 30
               and colour_count(shot, state, value_area(0), GREEN) == 0
               and colour_count(shot, state, value_area(1), RED) == 0)

    quit_service(rig, service)
    assert service.wait(timeout=60) == 0
