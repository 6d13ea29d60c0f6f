"""The service with the simulated sensor in a prefix set to each Windows version: what its
system check makes of the version shows in the road of its bring-up (retries of a refused
firmware download, device reset, device node restart, revision code), in the status log and
in an image taken through automation; an unsupported version gets its message and no
sensor at all."""
import os
import re
import sys
import time

SOURCE = os.environ.get("ZQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "zqstart", "acquisition-engine", "tests"))
sys.path.insert(0, os.path.join(SOURCE, "zqstart", "tests"))

import sim_service  # noqa: E402
from engine_rig import KEY, SERVICE, EngineRig, engine_rig  # noqa: E402
from service_rig import client, shown_properties  # noqa: E402

IMAGES = r"C:\zqtest\images"
STATUS_LOG_POLL_LINES = 0x10
UNSUPPORTED_TEXT = "Unsupported operating system [256]"
NOT_OPENABLE_TEXT = "The sensor cannot be opened [257]"
UNSUPPORTED_STATUS = 100   # the message's code 0x100 read as a decimal number

NODE_RESTART = ["beep", "node disable ZqUsbDrv Sensor", "beep", "node enable ZqUsbDrv Sensor", "beep"]
# The steps the sensor sees from the start to the first revision read of the polls, for a
# firmware download that the controller's loader refuses the given number of times. A
# failed bring-up cycles the sensor's port; the status poll then brings it up again.
ROAD_98 = ["download", "refused", "download", "refused", "port cycle",
           "reset device", "download", "reset device", "read revision"]
ROAD_ME = ["download", "refused", "port cycle", "download", "get revision"]
ROAD_NT = ["download", "refused", "census"] + NODE_RESTART + \
          ["download", "refused", "port cycle", "download", "get revision"]

# (version, refused downloads, road, whether the status poll recovers the NT family's way:
# pending I/O cancelled after a failed status request, and the device node of a sensor
# whose interface does not open restarted).
SUPPORTED = [
    ("win98", 2, ROAD_98, False),
    ("winme", 1, ROAD_ME, False),
    ("win2k", 2, ROAD_NT, True),
    ("winxp", 2, ROAD_NT, True),
]
UNSUPPORTED = ["win95", "nt40", "win31"]   # win31: Windows 3.1 with its 32-bit extension
# A download retried right after a refusal (Windows 98): its pause, and what a busy
# machine may add to it.
RETRY_PAUSE_MS = (1000, 3000)
# Over the USB bulk driver the interface opens through the driver's objects, which the
# simulated sensor's open faults do not reach.
OPEN_FAULTS = SERVICE == "zqstart-sim.exe"


def road(log):
    """(sensor ms, step) of the bring-up's steps in the request log, up to the first
    revision read; a download starts with its read of the controller's code revision."""
    steps, last_vendor = [], ""
    for line in log:
        ms, _, record = line.partition(" ")
        step = None
        if record == "vendor ff in 7 65532 2":
            step = "download"
        elif record == "vendor stalled":
            step = "refused" if last_vendor.startswith("vendor ff out ") else None
        elif record.startswith("census"):
            step = None if steps and steps[-1][1] == "census" else "census"
        elif record == "port 1":
            step = "port cycle"
        elif record in ["reset device", "get revision", "read revision"] + NODE_RESTART:
            step = record
        if record.startswith("vendor ") and record != "vendor stalled":
            last_vendor = record
        if step:
            steps.append((int(ms), step))
        if step in ("get revision", "read revision"):
            break
    return steps


def status_lines(e):
    """(StatusWord, BatteryWord, mark) of every poll line in the status log."""
    found = re.findall(r"S = ([0-9a-f]{4}) B= ([0-9a-f]{4}) \(T = -?\d+ \) (.) ", e.read(r"\status.log"))
    return [(int(s, 16), int(b, 16), mark) for s, b, mark in found]


def in_stand_by(word):
    return word & 0xF == 4 and word & 0x410 == 0x410   # STAND BY, PS and TI


def register(rig):
    """Registers the automation server; the registration's run of the sensor leaves
    nothing in the request log."""
    assert rig.run(SERVICE, "-RegServer") == 0
    sim_service.clear_sim_log(rig)


def after(lines, record):
    """The lines after the first one that holds record; none when no line does."""
    for at, line in enumerate(lines):
        if record in line:
            return lines[at + 1:]
    return []


def until(lines, record):
    """The lines before the first one that holds record; all when no line does."""
    for at, line in enumerate(lines):
        if record in line:
            return lines[:at]
    return lines


def dialog_texts(rig, e):
    """The texts of each coded message dialog showing."""
    return [[t["text"] for t in rig.texts(hwnd=d["hwnd"])] for d in e.dialogs()]


def grab(rig, version, number):
    """An image without X-ray through automation, fetched with GetImage as file `number`."""
    status, out = client(rig, "grab", "Zqstart.zqusb", "60000", timeout=120)
    assert status == 0, (version, out)
    assert rf"GetImage: result 0, path {IMAGES}\KVL{number:05d}.TIF" in out, (version, out)
    assert "bitmap: 1101064 bytes, 1000 x 1100, 8 bits per pixel" in out, (version, out)


def check_stuck_interface(rig, e, version, nt_recovery):
    """A sensor back on its port (its old handles gone stale) whose interface does not
    open until its device node is restarted: one message; the NT family cancels the
    failed poll's I/O, restarts the node and takes images again, the others keep the
    sensor away until it opens by itself."""
    since = len(e.sim_log())
    e.sensor("replug", "fault stuck")
    rig.wait_for(lambda: any(NOT_OPENABLE_TEXT in texts for texts in dialog_texts(rig, e)),
                 timeout=30, what="the message of a sensor that does not open")
    before_reopen = until(e.sim_log()[since:], " interfaces")
    cancels = sum(line.endswith(" cancel") for line in before_reopen)
    assert cancels == (3 if nt_recovery else 0), (version, before_reopen)
    if nt_recovery:
        rig.wait_for(lambda: any(sim_service.READY_REQUEST in line
                                 for line in after(e.sim_log()[since:], " node enable ")),
                     timeout=60, what="ready after the restart")
        grab(rig, version, 1)
    else:
        time.sleep(3)    # 15 cycles, each trying to open the interface
        assert not any(" node " in line for line in e.sim_log()[since:]), (version, e.sim_log()[since:][-30:])
        e.sensor("clear stuck")
        e.wait_ready(since=since)
    assert len(e.dialogs()) == 1, (version, dialog_texts(rig, e))
    rig.click(id=1, hwnd=e.dialogs()[0]["hwnd"])


def check_supported(version, refusals, expected_road, nt_recovery):
    with engine_rig() as rig:
        rig.set_windows_version(version)
        rig.install("automation-client.exe")
        e = EngineRig(rig, script=[f"fault firmware_refuse {refusals}"],
                      settings={"LockDisable": STATUS_LOG_POLL_LINES})
        rig.reg_add(KEY + r"\Location", "FinalLocation", IMAGES)
        rig.reg_add(KEY + r"\Location", "ProgramPath", "")
        register(rig)
        e.start()

        steps = rig.wait_for(lambda: (s := road(e.sim_log())) and s[-1][1].endswith("revision") and s,
                             timeout=60, what="the first revision read")
        assert [step for _, step in steps] == expected_road, (version, steps)
        for (refused_ms, step), (retry_ms, next_step) in zip(steps, steps[1:]):
            if (step, next_step) == ("refused", "download"):
                assert RETRY_PAUSE_MS[0] <= retry_ms - refused_ms < RETRY_PAUSE_MS[1], (version, steps)
        other_code = {"get revision": "read revision", "read revision": "get revision"}[expected_road[-1]]
        assert not any(line.endswith(" " + other_code) for line in e.sim_log()), (version, other_code)

        # The status log: the poll's first cycle is the recovery after the failed bring-up
        # (status 0 after its good download, no battery word yet), then the sensor starts
        # up to stand-by.
        lines = rig.wait_for(lambda: (s := status_lines(e)) and any(in_stand_by(w) for w, _, _ in s) and s,
                             timeout=60, what="stand-by in the status log")
        assert lines[0] == (0, 0xFFFF, "*"), (version, lines)
        assert any(in_stand_by(w) and mark == " " for w, _, mark in lines), (version, lines)

        grab(rig, version, 0)
        assert not e.dialogs(), (version, rig.boxes())
        if OPEN_FAULTS:
            check_stuck_interface(rig, e, version, nt_recovery)
        e.quit()


def check_unsupported(version):
    with engine_rig() as rig:
        rig.set_windows_version(version)
        rig.install("automation-client.exe")
        e = EngineRig(rig)
        register(rig)
        e.start()
        first = rig.wait_for(e.dialogs, timeout=30, what="the unsupported-system message")
        assert UNSUPPORTED_TEXT in [t["text"] for t in rig.texts(hwnd=first[0]["hwnd"])], version
        properties = shown_properties(rig)
        assert (properties["Enable"], properties["Status"]) == (0, UNSUPPORTED_STATUS), (version, properties)

        # A client's bring-up is refused the same way and leaves Enable as it was.
        status, out = client(rig, "set", "Zqstart.zqusb", "Enable", "1")
        assert status == 0, (version, out)
        rig.wait_for(lambda: len(e.dialogs()) == 2, timeout=30, what="the message again")
        assert shown_properties(rig)["Enable"] == 0, version
        assert e.sim_log() == [], (version, "the sensor was reached", e.sim_log())
        assert e.icons() == [], (version, e.icons())

        sim_service.quit(rig, e.service)


for row in SUPPORTED:
    check_supported(*row)
for name in UNSUPPORTED:
    check_unsupported(name)
print("service on each Windows version: ok")
