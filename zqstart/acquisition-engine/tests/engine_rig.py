"""What the engine's Wine tests share: the service with the simulated sensor, scripted
through a file the test appends to, and the traces it leaves (icons, worker threads, the
sensor's request log)."""
import time

import sim_service
from sim_service import CONFIG_FOLDER as CONFIG, SERVICE, SETTINGS_KEY as KEY, TRAY  # noqa: F401
from winerig import WineRig

TITLE = "Kelvane USB Control Panel"   # caption of the coded message dialogs
ICON_TRACE = r"C:\zqtest\icons.trace"
THREAD_TRACE = r"C:\zqtest\threads.trace"

ENV = dict(sim_service.SIM_ENV, ZQ_TRAY_TRACE=ICON_TRACE, ZQ_ENGINE_TRACE=THREAD_TRACE)


class EngineRig:
    """A WineRig with the service installed; `script` lines are the sensor's script."""

    def __init__(self, rig, script=(), version=None, settings=None):
        self.rig = rig
        sim_service.install(rig, SERVICE, script)
        for name, value in (settings or {}).items():
            rig.reg_add(KEY + r"\Settings", name, value, kind="REG_DWORD")
        if version:
            rig.reg_add(rf"HKCU\Software\Wine\AppDefaults\{SERVICE}", "Version", version)
        self.service = None

    def write_script(self, lines):
        sim_service.write_script(self.rig, lines)

    def sensor(self, *lines):
        """Appends lines to the sensor's script while the service runs."""
        sim_service.add_to_script(self.rig, *lines)

    def start(self):
        """Starts the service; the icon trace begins anew with each run."""
        open(self.rig.host_path(ICON_TRACE), "w").close()
        self.service = sim_service.start(self.rig, SERVICE)
        return self.service

    def wait_ready(self, timeout=60, since=0):
        sim_service.wait_sensor_ready(self.rig, timeout=timeout, since=since)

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
        return sim_service.sim_log(self.rig)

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
        sim_service.quit(self.rig, self.service, timeout=timeout)
        alive = self.check_threads()
        assert not alive["poll"] and not alive["watchdog"], f"left running: {self.threads()}"
        return time.monotonic() - started


def engine_rig(**options):
    return WineRig(env=dict(ENV), **options)
