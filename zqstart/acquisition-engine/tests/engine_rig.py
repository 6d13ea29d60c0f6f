"""What the engine's Wine tests share: the service with the simulated sensor, scripted
through a file the test appends to, and the traces it leaves (icons, worker threads, the
sensor's request log)."""
import os
import time

from winerig import WineRig

# The service build under test: the simulated sensor behind its own device seam, or behind
# the USB bulk driver in the kernel harness (zqstart-drv.exe).
SERVICE = os.environ.get("ZQ_SERVICE_PROGRAM", "zqstart-sim.exe")
TRAY = "ywnstart"
CONFIG = r"C:\Program Files\Morvek\kvlcfg"
KEY = r"HKCU\Software\Morvek\KelvaneSensor"
TITLE = "Kelvane USB Control Panel"   # caption of the coded message dialogs
ICON_TRACE = r"C:\zqtest\icons.trace"
THREAD_TRACE = r"C:\zqtest\threads.trace"
SIM_SCRIPT = r"C:\zqtest\sim.script"
SIM_LOG = r"C:\zqtest\sim.log"
ID_SERVICE_QUIT = 105

ENV = {"ZQ_TRAY_TRACE": ICON_TRACE, "ZQ_ENGINE_TRACE": THREAD_TRACE,
       "ZQ_SIM_SCRIPT": SIM_SCRIPT, "ZQ_SIM_LOG": SIM_LOG}


class EngineRig:
    """A WineRig with the service installed; `script` lines are the sensor's script."""

    def __init__(self, rig, script=(), version=None, settings=None):
        self.rig = rig
        rig.install(SERVICE)
        rig.install("lang/kvlengls.dll", "zqusbfw.bin", dest=CONFIG)
        for name, value in (settings or {}).items():
            rig.reg_add(KEY + r"\Settings", name, value, kind="REG_DWORD")
        if version:
            rig.reg_add(rf"HKCU\Software\Wine\AppDefaults\{SERVICE}", "Version", version)
        self.write_script(script)
        self.service = None

    def write_script(self, lines, mode="w"):
        with open(self.rig.host_path(SIM_SCRIPT), mode) as f:
            f.writelines(line + "\n" for line in lines)

    def sensor(self, *lines):
        """Appends lines to the sensor's script while the service runs."""
        self.write_script(lines, mode="a")

    def start(self):
        """Starts the service; the icon trace begins anew with each run."""
        open(self.rig.host_path(ICON_TRACE), "w").close()
        self.service = self.rig.start(SERVICE)
        self.rig.wait_window(cls=TRAY, timeout=60)
        return self.service

    def read(self, win_path):
        try:
            return self.rig.read_file(win_path)
        except (FileNotFoundError, OSError):
            return ""

    def icons(self):
        """(message, icon) of every SetTrayIcon call so far."""
        calls = []
        for line in self.read(ICON_TRACE).splitlines():
            words = line.split()
            if len(words) >= 3 and words[0] == "SetTrayIcon":
                calls.append((int(words[1]), int(words[2])))
        return calls

    def icon_states(self):
        """The icons shown, each run of one icon once."""
        states = []
        for call in self.icons():
            if not states or states[-1] != call:
                states.append(call)
        return states

    def wait_icon(self, icon, timeout=30, after=0):
        self.rig.wait_for(lambda: (1, icon) in self.icons()[after:], timeout=timeout,
                          what=f"icon {icon}")

    def threads(self):
        """(kind, event, generation) of every worker thread start and end."""
        out = []
        for line in self.read(THREAD_TRACE).splitlines():
            words = line.split()
            if len(words) == 4:
                out.append((words[1], words[2], int(words[3])))
        return out

    def check_threads(self):
        """Never two poll threads or two watchdogs at once; returns the most alive."""
        alive = {"poll": set(), "watchdog": set()}
        for kind, event, generation in self.threads():
            if event == "start":
                alive[kind].add(generation)
                assert len(alive[kind]) == 1, f"a second {kind} thread: {self.threads()}"
            else:
                alive[kind].discard(generation)
        return alive

    def sim_log(self):
        return self.read(SIM_LOG).splitlines()

    def requests(self, letter):
        """Request and command packets written with this command letter."""
        code = f"{ord(letter):02x}"
        found = []
        for line in self.sim_log():
            words = line.split()
            if len(words) >= 4 and words[1] == "write" and words[2] == "16":
                packet = words[3].lower()
                if packet[2:4] == code:
                    found.append(line)
        return found

    def dialogs(self):
        return [w for w in self.rig.windows(title=TITLE) if w["visible"]]

    def quit(self, timeout=30):
        """Quit command; the service must end by itself with exit code 0 and its threads."""
        started = time.monotonic()
        self.rig.send_command(ID_SERVICE_QUIT, cls=TRAY, timeout=timeout)
        code = self.service.wait(timeout=timeout)
        assert code == 0, f"exit code {code:#x}"
        alive = self.check_threads()
        assert not alive["poll"] and not alive["watchdog"], f"left running: {self.threads()}"
        return time.monotonic() - started


def engine_rig(**options):
    return WineRig(env=dict(ENV), **options)
