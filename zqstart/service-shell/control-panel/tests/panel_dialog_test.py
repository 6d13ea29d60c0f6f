"""The control panel seen from outside, with the simulated sensor: the tabs that
LockDisable asks for, the first page by the opening command, one panel at a time, the
lists and their selections, the locks, what OK and the close box store in the registry,
Enter and Escape, the debug buttons and the sensor-map pages reaching the sensor, and a
panel left open at shut-down."""
import os
import sys

from winerig import WineRig

sys.path.insert(0, os.path.dirname(__file__))
from panel_rig import (ID_CONFIGURE, ID_INFORMATION, ID_STATUS, SETTINGS_KEY, TITLE, TRAY,  # noqa: E402
                       WM_LBUTTONDOWN, WM_TRAYICON, choose_page, close_panel, install,
                       open_panel, panel_state, panels, probe, quit_service, sim_log, start,
                       wait_ready)

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "tests"))
from service_rig import client  # noqa: E402

IMAGE_TYPES = [" 8 bit .raw ", "16 bit .raw ", "16 bit .tif ", " 8 bit .tif"]
TIMES = ["100", "200", "300", "400", "500", "600", "700", "800", "900"]
LIST_IDS = ("216", "217", "218", "219", "228")
VK_RETURN, VK_ESCAPE = 13, 27
WM_CLOSE = 0x10


def put(rig, name, value):
    status, lines = client(rig, "set", "Zqstart.zqusb", name, str(value))
    assert status == 0, lines


def setting(rig, name):
    return rig.reg_query(SETTINGS_KEY + r"\Settings", name)[1]


def requests_sent(rig, letter):
    """How many packets of a sensor command letter went out: a command packet carries it
    after a zero byte, a request packet twice."""
    code = f"{ord(letter):02x}"
    return sum(f" write 16 00{code}" in line or f" write 16 {code}{code}" in line
               for line in sim_log(rig))


def ok_and_wait(rig):
    close_panel(rig)
    rig.wait_for(lambda: not panels(rig), what="the panel gone")


with WineRig() as rig:
    install(rig, settings={"IntegrationTime": 1000, "ImageType": 4})
    assert rig.run("zqstart-sim.exe", "-RegServer") == 0
    service = start(rig)
    wait_ready(rig)

    # Tabs by LockDisable, read when the panel opens.
    for lock_disable, names in ((0, 3), (0x80, 4), (0x2, 9)):
        put(rig, "debug", lock_disable)
        state = open_panel(rig)
        assert state["tabs"] == names, (lock_disable, state["tab_names"])
        assert state["tab_names"][:3] == ["Status [1122]", "Configuration [1123]", "Information [1124]"]
        if names > 3:
            assert state["tab_names"][3] == "DOSE"
        if names == 9:
            assert state["tab_names"][4:] == ["Debug"] + [f"Debug 2 ({i}/4)" for i in range(1, 5)]
        ok_and_wait(rig)

    # The stored values at opening: 1000 is not in the list, so it joins it in text order;
    # image type 4 has no entry.
    state = open_panel(rig, ID_CONFIGURE)
    assert state["page"] == 1
    times = state["controls"]["218"]
    assert times["items"] == ["100", "1000"] + TIMES[1:], times
    assert times["selected"] == 1
    assert state["controls"]["219"]["items"] == IMAGE_TYPES
    assert state["controls"]["219"]["selected"] == -1
    assert state["controls"]["217"]["items"] == ["Standard resolution [1125]", "High resolution [1126]"]
    assert state["controls"]["217"]["selected"] == 1
    assert state["controls"]["216"]["items"] == ["English [1142]"]
    assert state["controls"]["228"]["text"] == "Messages about the connection [1139]"
    # The configuration page places and shows its controls; the dose check box only with
    # LockDisable 0x80, the debug buttons never without 0x2.
    for control in LIST_IDS:
        assert state["controls"][control]["visible"], control
    assert not state["controls"]["229"]["visible"]
    assert not state["controls"]["233"]["visible"]
    # The lists in one column at their rows, at 375 or right of a wider label; the check
    # box under them.
    lists = [state["controls"][c]["at"] for c in ("216", "218", "219", "217")]
    assert [y for _, y in lists] == [110, 140, 170, 200] and len({x for x, _ in lists}) == 1, lists
    assert lists[0][0] >= 375, lists
    assert state["controls"]["228"]["at"] == [135, 230]

    # One panel at a time: the other commands and a click only bring it to the front.
    for command in (ID_STATUS, ID_INFORMATION):
        rig.send_command(command, cls=TRAY)
    rig.send(msg=WM_TRAYICON, lparam=WM_LBUTTONDOWN, cls=TRAY)
    rig.wait_for(lambda: panel_state(rig), what="the panel still there", interval=0.3)
    assert len(panels(rig)) == 1
    assert panel_state(rig)["page"] == 1

    # Enter and Escape do nothing; the information page hides the configuration controls.
    for key in (VK_RETURN, VK_ESCAPE):
        probe(rig, "key", TITLE, key)
    state = choose_page(rig, 2)
    state = rig.wait_for(lambda: (lambda s: s if not s["controls"]["216"]["visible"] else None)(panel_state(rig)),
                         what="the configuration controls hidden", interval=0.3)
    assert len(panels(rig)) == 1

    # OK stores the choices, each in its own value: 1000 stays, image type 4 stays.
    ok_and_wait(rig)
    assert setting(rig, "IntegrationTime") == 1000
    assert setting(rig, "ImageType") == 4

    # New choices through OK; the close box stores like OK.
    state = open_panel(rig, ID_CONFIGURE)
    probe(rig, "select", TITLE, 218, 2)   # "200", after "100" and "1000"
    probe(rig, "select", TITLE, 219, 2)   # 16 bit .tif
    probe(rig, "select", TITLE, 217, 0)   # standard resolution
    probe(rig, "check", TITLE, 228, 0)    # connection messages off: CheckConnect 1
    rig.send(msg=WM_CLOSE, cls="#32770", title=TITLE)
    rig.wait_gone(cls="#32770", title=TITLE, timeout=20)
    assert setting(rig, "IntegrationTime") == 200
    assert setting(rig, "ImageType") == 2
    assert setting(rig, "AcquisitionType") == 0
    assert setting(rig, "CheckConnect") == 1
    assert setting(rig, "Language") == 4147

    # Locks: the test program's lock of the integration time disables its list, and OK
    # leaves the value alone whatever the list shows.
    put(rig, "EnableSetting", 0x2 | 0x8)
    state = open_panel(rig, ID_CONFIGURE)
    assert not state["controls"]["218"]["enabled"]
    assert not state["controls"]["219"]["enabled"]
    assert state["controls"]["216"]["enabled"] and state["controls"]["217"]["enabled"]
    probe(rig, "select", TITLE, 218, 8)
    probe(rig, "select", TITLE, 219, 0)
    probe(rig, "select", TITLE, 217, 1)
    ok_and_wait(rig)
    assert setting(rig, "IntegrationTime") == 200
    assert setting(rig, "ImageType") == 2
    assert setting(rig, "AcquisitionType") == 1

    # A resolution lock hides the resolution list; LockDisable 0x1 overrides the lock, and
    # OK then stores the resolution all the same.
    put(rig, "EnableSetting", 0x4)
    state = open_panel(rig, ID_CONFIGURE)
    assert not state["controls"]["217"]["visible"]
    ok_and_wait(rig)
    put(rig, "debug", 0x1)
    state = open_panel(rig, ID_CONFIGURE)
    assert state["controls"]["217"]["visible"] and state["controls"]["217"]["enabled"]
    probe(rig, "select", TITLE, 217, 0)
    ok_and_wait(rig)
    assert setting(rig, "AcquisitionType") == 0

    # Every lock: OK stores no property; the check boxes change in memory only and reach
    # the registry with the next saving of all settings (here: the shut-down's).
    put(rig, "debug", 0)
    put(rig, "EnableSetting", 0xF)
    state = open_panel(rig, ID_CONFIGURE)
    probe(rig, "select", TITLE, 218, 0)
    probe(rig, "check", TITLE, 228, 1)    # connection messages on: CheckConnect 0
    ok_and_wait(rig)
    assert setting(rig, "IntegrationTime") == 200
    assert setting(rig, "CheckConnect") == 1
    put(rig, "EnableSetting", 0)

    # The debug buttons raise requests that the poll carries to the sensor; the sensor-map
    # pages keep the map being read.
    put(rig, "debug", 0x2)
    state = open_panel(rig)
    assert not state["controls"]["233"]["visible"]
    state = choose_page(rig, 4)
    rig.wait_for(lambda: panel_state(rig)["controls"]["233"]["visible"], what="the debug buttons shown", interval=0.3)
    idle_before, grab_before = requests_sent(rig, "F"), requests_sent(rig, "J")
    rig.click(id=235, cls="#32770", title=TITLE)  # IDLE OFF
    rig.wait_for(lambda: requests_sent(rig, "F") > idle_before, what="idle mode off sent")
    rig.click(id=237, cls="#32770", title=TITLE)  # NoXray
    rig.wait_for(lambda: requests_sent(rig, "J") > grab_before, what="an acquisition without X-ray")
    for page in (5, 8):
        state = choose_page(rig, page)
        before = requests_sent(rig, "L")
        rig.wait_for(lambda: requests_sent(rig, "L") >= before + 16, timeout=60,
                     what=f"the map read again while page {page} shows")
    state = choose_page(rig, 0)
    rig.wait_for(lambda: not panel_state(rig)["controls"]["233"]["visible"], what="the debug buttons hidden", interval=0.3)

    # A panel open at shut-down is closed, with its choices, before the service goes.
    probe(rig, "select", TITLE, 218, 6)   # "700"
    quit_service(rig, service)
    assert service.wait(timeout=60) == 0
    assert not panels(rig)
    assert setting(rig, "IntegrationTime") == 700
    assert setting(rig, "CheckConnect") == 0
    assert not rig.boxes()
