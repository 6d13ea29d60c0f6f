"""The Wine test rig: one private 32-bit Wine prefix and one X display per test.

    from winerig import WineRig
    with WineRig() as rig:
        rig.install("zqstart.exe")
        service = rig.start("zqstart.exe")
        rig.wait_window(cls="ywnstart")
        rig.send_command(cls="ywnstart", wparam=105)
        assert service.wait(timeout=20) == 0

A template prefix is made once per test run (`python3 winerig.py make-template`, the CTest
fixture `wine_rig_prefix`); every WineRig copies it, starts its own Xvfb, runs every Wine
program inside that display with output going to files under its log folder, wraps each
call in a time-out and at the end ends Wine with `wineserver -k` / `-w`, stops its Xvfb
and ends nothing but the processes it started itself. See README.md beside this file.
"""

import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE_DIR = Path(os.environ.get("ZQ_SOURCE_DIR", HERE.parent.parent))
DIST_DIR = Path(os.environ.get("ZQ_DIST_DIR", SOURCE_DIR / "build" / "dist"))
TEST_BIN_DIR = Path(os.environ.get("ZQ_TEST_BIN_DIR", SOURCE_DIR / "build" / "test-bin"))
RIG_DIR = Path(os.environ.get("ZQ_RIG_DIR", SOURCE_DIR / "build" / "native" / "wine-rig"))
TEMPLATE = RIG_DIR / "template-prefix"

WINE_ENV = {
    "WINEARCH": "win32",
    "WINEDEBUG": "-all",
    # Without these the first boot offers add-on installs and can hang.
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
}
# The versions a prefix can be set to, and what GetVersionEx reports there to every
# program: (platform id, major, minor); platform 1 is the Windows 95 family, 2 NT.
WINDOWS_VERSIONS = {
    "win31": (0, 3, 10), "win95": (1, 4, 0), "win98": (1, 4, 10), "winme": (1, 4, 90),
    "nt40": (2, 4, 0), "win2k": (2, 5, 0), "winxp": (2, 5, 1),
}
PROBE = "winprobe.exe"
PROBE_DIR = r"C:\zqrig"
WM_COMMAND = 0x0111
DEFAULT_TIMEOUT = 30.0

# Big files of the prefix's windows folder that Wine never writes: each copy shares them
# with the template through hard links, which makes a copy take milliseconds.
SHARED_SUFFIXES = {".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".ax", ".tlb",
                   ".msstyles", ".nls", ".ttf", ".fon", ".ds", ".tsp", ".vxd", ".mui",
                   ".dll16", ".exe16", ".mod", ".com"}
SHARED_MIN_SIZE = 16 * 1024
SHARED_LIST = "shared-files.json"

TEMPLATE_SETTINGS = [
    # A crashing program must not wait for someone to close the crash dialog.
    (r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
    # Xvfb has no window manager: with managed windows, every hidden window (a closed
    # message box, say) stalls its program for 2 s waiting for the manager's answer.
    (r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N"),
]


def built_file(name):
    """A built program or fixture: a test program from build/test-bin, else a deliverable
    from build/dist. Test programs come first, so that a copy an older build left in
    build/dist never stands in for the current one."""
    test_program = TEST_BIN_DIR / name
    return test_program if test_program.exists() else DIST_DIR / name


class RigError(AssertionError):
    """A rig operation failed or a condition was not met in time."""


# ---- processes ------------------------------------------------------------------------

def _end_process(proc, grace=5.0):
    """Ends a process the rig started (its own process group), by its id."""
    if proc.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            pass


class Xvfb:
    """A private X display; Xvfb picks a free display number itself (-displayfd)."""

    def __init__(self, log_path, timeout=20.0):
        read_end, write_end = os.pipe()
        with open(log_path, "ab") as log:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                 "-screen", "0", "1280x1024x24"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RigError(f"Xvfb gave no display within {timeout} s (see {log_path})")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RigError(f"Xvfb ended at start (see {log_path})")
                number += chunk
        except BaseException:
            _end_process(self.proc)
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        _end_process(self.proc)


class WineSession:
    """Runs Wine commands against one prefix and display, output always to files."""

    def __init__(self, prefix, display, log_dir, extra_env=None):
        self.prefix = Path(prefix)
        self.log_dir = Path(log_dir)
        self.env = dict(os.environ)
        self.env.update(WINE_ENV)
        self.env.update({"WINEPREFIX": str(self.prefix), "DISPLAY": display})
        self.env.update(extra_env or {})
        self.started = []      # every Popen the session made
        self._count = 0

    def log_files(self, what):
        self._count += 1
        stem = f"{self._count:03d}-{re.sub(r'[^A-Za-z0-9_.-]+', '_', what)[:40]}"
        return self.log_dir / (stem + ".out"), self.log_dir / (stem + ".err")

    def note(self, text):
        with open(self.log_dir / "rig.log", "a") as log:
            log.write(f"{time.strftime('%H:%M:%S')} {text}\n")

    def spawn(self, args, what, cwd=None, env=None):
        out_path, err_path = self.log_files(what)
        self.note(f"start {args} -> {out_path.name}")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen(args, cwd=cwd or self.log_dir,
                                    env=dict(self.env, **env) if env else self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    start_new_session=True)
        proc.out_path, proc.err_path = out_path, err_path
        self.started.append(proc)
        return proc

    def call(self, args, what, timeout=DEFAULT_TIMEOUT, cwd=None):
        """Runs a command to its end; returns (Unix status, stdout text, stderr text)."""
        proc = self.spawn(args, what, cwd)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            _end_process(proc)
            self.note(f"  timed out after {timeout} s")
            raise RigError(f"{what}: no end within {timeout} s (see {proc.out_path})")
        out = proc.out_path.read_text(errors="replace")
        err = proc.err_path.read_text(errors="replace")
        self.note(f"  status {status}")
        return status, out, err

    def end_wine(self):
        """wineserver -k, then -w: every Windows process of this prefix ends."""
        for flag in ("-k", "-w"):
            try:
                self.call(["wineserver", flag], "wineserver" + flag, timeout=30)
            except RigError as e:
                self.note(str(e))

    def end_started(self):
        for proc in self.started:
            _end_process(proc)


# ---- template prefix ------------------------------------------------------------------

def _shared_file(root, path):
    rel = path.relative_to(root)
    return (rel.parts[:2] == ("drive_c", "windows") and path.suffix.lower() in SHARED_SUFFIXES
            and not path.is_symlink() and path.stat().st_size >= SHARED_MIN_SIZE)


def make_template(force=True):
    """Makes the template prefix (once per test run; `force` replaces an old one)."""
    RIG_DIR.mkdir(parents=True, exist_ok=True)
    with open(RIG_DIR / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ready = TEMPLATE / SHARED_LIST
        if ready.exists() and not force:
            return TEMPLATE
        fresh = RIG_DIR / "template-new"
        log_dir = RIG_DIR / "template-logs"
        for old in (fresh, log_dir):
            shutil.rmtree(old, ignore_errors=True)
        log_dir.mkdir()
        started = time.monotonic()
        xvfb = Xvfb(log_dir / "xvfb.log")
        session = WineSession(fresh, xvfb.display, log_dir)
        try:
            status, _, _ = session.call(["wineboot", "-i"], "wineboot", timeout=150)
            if status != 0:
                raise RigError(f"wineboot failed with status {status} (see {log_dir})")
            for key, name, kind, data in TEMPLATE_SETTINGS:
                session.call(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", data,
                              "/f"], "reg-add")
        finally:
            session.end_wine()
            session.end_started()
            xvfb.stop()
        shared = {}
        for path in sorted(fresh.rglob("*")):
            if path.is_file() and _shared_file(fresh, path):
                path.chmod(0o444)
                st = path.stat()
                shared[str(path.relative_to(fresh))] = [st.st_size, st.st_mtime_ns]
        (fresh / SHARED_LIST).write_text(json.dumps(shared))
        shutil.rmtree(TEMPLATE, ignore_errors=True)
        fresh.rename(TEMPLATE)
        session.note(f"template made in {time.monotonic() - started:.1f} s")
        return TEMPLATE


def copy_prefix(dest):
    """A private prefix: template copied, its big system files hard-linked."""
    make_template(force=False)
    shared = json.loads((TEMPLATE / SHARED_LIST).read_text())
    for dirpath, dirnames, filenames in os.walk(TEMPLATE):
        src_dir = Path(dirpath)
        dst_dir = Path(dest) / src_dir.relative_to(TEMPLATE)
        dst_dir.mkdir(parents=True, exist_ok=True)
        for name in dirnames + filenames:
            src, dst = src_dir / name, dst_dir / name
            if src.is_symlink():
                os.symlink(os.readlink(src), dst)
                if name in dirnames:
                    dirnames.remove(name)
            elif name in filenames:
                if str(src.relative_to(TEMPLATE)) in shared:
                    os.link(src, dst)
                else:
                    shutil.copy2(src, dst)
    return shared


def damaged_shared_files(shared):
    """Shared system files a test wrote to (they belong to the template too)."""
    damaged = []
    for rel, (size, mtime) in shared.items():
        st = (TEMPLATE / rel).stat()
        if (st.st_size, st.st_mtime_ns) != (size, mtime):
            damaged.append(rel)
    return damaged


# ---- the rig ------------------------------------------------------------------------

def _probe_lines(text):
    lines = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                lines.append(json.loads(line))
            except ValueError:
                pass
    return lines


def _selector(cls=None, title=None, title_has=None, pid=None, hwnd=None):
    args = []
    for flag, value in (("--class", cls), ("--title", title), ("--title-has", title_has),
                        ("--pid", pid), ("--hwnd", hwnd)):
        if value is not None:
            args += [flag, str(value)]
    return args


# Wine traces every text drawn with its font channel; a program started with this
# environment lets a test read what it painted (RigProcess.drawn_texts).
DRAWN_TEXTS_ENV = {"WINEDEBUG": "trace+font"}
_DRAWN_TEXT = re.compile(
    r'trace:font:NtGdiExtTextOutW (\w+), (-?\d+), (-?\d+), [^"\n]*L"((?:[^"\\\n]|\\.)*)"')


def _unescape_debugstr(text):
    # Wine writes a character outside printable ASCII as a backslash and four hex digits.
    simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\(x?[0-9a-fA-F]{4}|.)",
                  lambda m: chr(int(m.group(1)[-4:], 16)) if len(m.group(1)) >= 4
                  else simple.get(m.group(1), m.group(1)), text)


class RigProcess:
    """A Windows program started by the rig without waiting (through winprobe run)."""

    def __init__(self, rig, proc, what, output_path):
        self.rig, self.proc, self.what = rig, proc, what
        self.output_path = output_path
        self._pid = None

    def output(self):
        """What the program wrote to its standard output and error handles."""
        return self.output_path.read_text(errors="replace") if self.output_path.exists() else ""

    def wine_log(self):
        """Wine's own messages (WINEDEBUG channels) of the program and its probe."""
        return self.proc.err_path.read_text(errors="replace")

    def drawn_texts(self, at=None):
        """Texts the program drew with TextOut/ExtTextOut, in order, as (x, y, text), the
        window frames Wine draws included; `at`=(x, y) keeps those drawn at that point.
        Needs the program started with env=DRAWN_TEXTS_ENV."""
        drawn = [(x, y, text) for _, x, y, text in self.drawn_text_calls()]
        return [d for d in drawn if at is None or d[:2] == tuple(at)]

    def drawn_text_calls(self):
        """As drawn_texts, with the device context of each call: (dc, x, y, text). A
        program that draws into a new memory context for each repaint shows its repaints
        apart."""
        return [(m.group(1), int(m.group(2)), int(m.group(3)), _unescape_debugstr(m.group(4)))
                for m in _DRAWN_TEXT.finditer(self.wine_log())]

    def _lines(self):
        return _probe_lines(self.proc.out_path.read_text(errors="replace"))

    @property
    def pid(self):
        """The Windows process id (waits briefly for the program to be started)."""
        if self._pid is None:
            self.rig.wait_for(lambda: any("started" in l or "error" in l for l in self._lines()),
                              timeout=DEFAULT_TIMEOUT, what=f"start of {self.what}")
            line = next(l for l in self._lines() if "started" in l or "error" in l)
            if "error" in line:
                raise RigError(f"{self.what} did not start: {line}")
            self._pid = line["started"]
        return self._pid

    def exit_code(self):
        """The full 32-bit exit code, or None while it runs."""
        for line in self._lines():
            if "exit_code" in line:
                return line["exit_code"]
            if "error" in line:
                raise RigError(f"{self.what} did not start: {line}")
        return None

    def running(self):
        return self.exit_code() is None and self.proc.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the end and returns the full exit code."""
        self.rig.wait_for(lambda: self.exit_code() is not None or self.proc.poll() is not None,
                          timeout=timeout, what=f"end of {self.what}")
        code = self.exit_code()
        if code is None:
            raise RigError(f"{self.what}: the probe ended without an exit code")
        return code

    def kill(self, code=1):
        """TerminateProcess on the program (the rig started it)."""
        self.rig.probe("kill", "--pid", str(self.pid), "--code", str(code))


class WineRig:
    """One test's Wine: private prefix, own display, work folder on C:."""

    def __init__(self, name=None, work_dir=r"C:\zqtest", env=None, watch_boxes=False,
                 keep=None):
        self.name = name or os.environ.get("ZQ_TEST_NAME") or Path(sys.argv[0]).stem
        base = os.environ.get("ZQ_TEST_DIR")
        if not base:
            self.dir = RIG_DIR / "runs" / self.name
        else:  # a second rig of one test, named, keeps its logs beside the first's
            self.dir = Path(base) / name if name else Path(base)
        self.work_win = work_dir
        self.extra_env = env or {}
        self.watch_boxes = watch_boxes
        self.keep = keep if keep is not None else os.environ.get("ZQ_RIG_KEEP") == "1"
        self.left_boxes = []   # boxes found showing at the end (and dismissed)
        self._watcher = None
        self.session = self.xvfb = self._old_term = None

    # -- life cycle --
    def __enter__(self):
        try:
            return self._set_up()
        except BaseException:
            self._tear_down()
            raise

    def _set_up(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        self.logs = self.dir / "logs"
        self.logs.mkdir(parents=True)
        self.prefix = self.dir / "prefix"
        self._shared = copy_prefix(self.prefix)
        self._old_term = signal.signal(signal.SIGTERM, self._on_term)
        self.xvfb = Xvfb(self.logs / "xvfb.log")
        self.display = self.xvfb.display
        self.session = WineSession(self.prefix, self.display, self.logs, self.extra_env)
        self.session.note(f"rig {self.name}: prefix {self.prefix}, display {self.display}")
        self.work = self.host_path(self.work_win)
        self.work.mkdir(parents=True, exist_ok=True)
        probe_dir = self.host_path(PROBE_DIR)
        probe_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built_file(PROBE), probe_dir / PROBE)
        if self.watch_boxes:
            self._watcher = self.session.spawn(
                ["wine", self.host_path(PROBE_DIR + "\\" + PROBE), "watch"], "box-watch",
                cwd=self.work)
        return self

    def __exit__(self, kind, value, tb):
        failed = kind is not None
        try:
            self._report_boxes()
            if failed:
                self._try(lambda: self.screenshot("failure.png"))
                self._try(lambda: shutil.copytree(self.work, self.logs / "work",
                                                  dirs_exist_ok=True))
        finally:
            self._tear_down()
        damaged = damaged_shared_files(self._shared)
        if damaged:
            (TEMPLATE / SHARED_LIST).unlink(missing_ok=True)  # the next run rebuilds it
            raise RigError(f"the test wrote to shared system files of the prefix: {damaged}")
        if failed:
            self._print_failure_notes()
        if not self.keep:
            shutil.rmtree(self.prefix, ignore_errors=True)
        return False

    def _tear_down(self):
        """Ends Wine, then whatever the rig started, then the display."""
        if self.session:
            self.session.end_wine()
            self.session.end_started()
        if self.xvfb:
            self.xvfb.stop()
        if self._old_term is not None:
            signal.signal(signal.SIGTERM, self._old_term)

    def _on_term(self, signum, frame):
        raise RigError("terminated (time-out of the test?)")

    def _try(self, action):
        try:
            action()
        except Exception as e:  # a failing report must not hide the test's own failure
            self.session.note(f"report step failed: {e}")

    def _report_boxes(self):
        if self._watcher is not None:
            for box in self.dismissed_boxes():
                print(f"rig: dismissed message box {box}", file=sys.stderr)
        try:
            boxes = self._probe_results("boxes", "--dismiss")
        except RigError as e:
            self.session.note(str(e))
            return
        self.left_boxes = boxes
        for box in boxes:
            print(f"rig: message box left showing (dismissed): {box}", file=sys.stderr)

    def _print_failure_notes(self):
        print(f"rig: logs of {self.name} in {self.logs}", file=sys.stderr)
        rig_log = self.logs / "rig.log"
        if rig_log.exists():
            print("".join(rig_log.read_text().splitlines(True)[-30:]), file=sys.stderr)

    # -- paths --
    def host_path(self, win_path):
        """The host path of a Windows path on C: (or Z:); "\\x" means C:\\x."""
        p = str(win_path).replace("/", "\\")
        if p.startswith("\\") and not p.startswith("\\\\"):
            p = "C:" + p
        drive = p[:2].upper()
        roots = {"C:": self.prefix / "drive_c", "Z:": Path("/")}
        if drive not in roots:
            raise RigError(f"not a path on C: or Z:: {win_path}")
        path = roots[drive]
        for part in [x for x in p[2:].split("\\") if x]:
            exact = path / part
            if not exact.exists() and path.is_dir():
                same = [c for c in path.iterdir() if c.name.lower() == part.lower()]
                exact = same[0] if same else exact
            path = exact
        return path

    def win_path(self, host_path):
        """The Windows path of a host path (C: inside the prefix, else Z:)."""
        host = Path(host_path).resolve()
        drive_c = (self.prefix / "drive_c").resolve()
        if host == drive_c or drive_c in host.parents:
            return "C:\\" + "\\".join(host.relative_to(drive_c).parts)
        return "Z:" + str(host).replace("/", "\\")

    def read_file(self, win_path, binary=False):
        """Reads a file by its Windows path, e.g. r"\\status.log" or r"C:\\zqtest\\a.txt"."""
        path = self.host_path(win_path)
        return path.read_bytes() if binary else path.read_text(errors="replace")

    def install(self, *names, dest=None, source=None):
        """Copies programs (or any files) from the dist folder into the work folder."""
        folder = self.host_path(dest) if dest else self.work
        folder.mkdir(parents=True, exist_ok=True)
        for name in names:
            shutil.copy2(Path(source) / name if source else built_file(name),
                         folder / Path(name).name)
        return [self.win_path(folder / Path(n).name) for n in names]

    # -- running programs --
    def wine(self, *args, timeout=DEFAULT_TIMEOUT, cwd=None, what=None):
        """Any wine command (e.g. "cscript", "x.vbs"): (Unix status, stdout, stderr)."""
        return self.session.call(["wine", *map(str, args)], what or str(args[0]),
                                 timeout=timeout, cwd=cwd or self.work)

    def probe(self, *args, timeout=DEFAULT_TIMEOUT):
        """Runs winprobe with these arguments: (exit status, JSON lines)."""
        probe = self.host_path(PROBE_DIR + "\\" + PROBE)
        status, out, _ = self.session.call(["wine", str(probe), *map(str, args)],
                                           "probe-" + str(args[0]), timeout=timeout,
                                           cwd=self.work)
        return status, _probe_lines(out)

    def _probe_results(self, *args, timeout=DEFAULT_TIMEOUT):
        return self.probe(*args, timeout=timeout)[1]

    def _command_line(self, program, args, cmdline):
        if cmdline is not None:
            return ["--cmdline", cmdline]
        path = program if (":" in program or program.startswith("\\")) \
            else self.work_win + "\\" + program
        return ["--", path, *map(str, args)]

    def start(self, program, *args, cmdline=None, cwd=None, show=None, env=None):
        """Starts a program (name in the work folder, or a Windows path) without waiting.

        `cmdline` gives the whole command line as the program should see it; `show` the
        show-state of its start-up information (SW_HIDE = 0, SW_SHOWMINIMIZED = 2, ...);
        `env` environment variables for it (and its probe), e.g. {"WINEDEBUG": "+font"}.
        The program's own output goes to the log file `<n>-<program>-output.out`."""
        what = Path(program.replace("\\", "/")).name
        out = self.session.log_files(what + "-output")[0]
        probe = self.host_path(PROBE_DIR + "\\" + PROBE)
        show_state = [] if show is None else ["--show", str(show)]
        proc = self.session.spawn(
            ["wine", str(probe), "run", "--cwd", cwd or self.work_win, "--out",
             self.win_path(out), *show_state, *self._command_line(program, args, cmdline)],
            "run-" + what, cwd=self.work, env=env)
        return RigProcess(self, proc, what, out)

    def run(self, program, *args, timeout=DEFAULT_TIMEOUT, **options):
        """Runs a program to its end and returns its full 32-bit exit code (options as
        for start)."""
        process = self.start(program, *args, **options)
        try:
            return process.wait(timeout=timeout)
        except RigError:
            process.kill()
            raise

    def wait_for(self, condition, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.1):
        """Polls `condition` until it returns something true; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() >= deadline:
                boxes = self._try_boxes()
                raise RigError(f"{what}: not within {timeout} s"
                               + (f"; message boxes showing: {boxes}" if boxes else ""))
            time.sleep(interval)

    def _try_boxes(self):
        try:
            return self.boxes()
        except RigError:
            return []

    # -- windows --
    def windows(self, **sel):
        """Top-level and message-only windows: dicts with hwnd, class, title, pid, visible."""
        return self._probe_results("find", *_selector(**sel)) if sel else \
            self._probe_results("list")

    def wait_window(self, timeout=10.0, **sel):
        """The first window matching cls/title/title_has/pid, waited for."""
        status, lines = self.probe("find", *_selector(**sel), "--wait", int(timeout * 1000),
                                   timeout=timeout + DEFAULT_TIMEOUT)
        found = [l for l in lines if "hwnd" in l]
        if not found:
            boxes = self._try_boxes()
            raise RigError(f"no window {sel} within {timeout} s"
                           + (f"; message boxes showing: {boxes}" if boxes else ""))
        return found[0]

    def wait_gone(self, timeout=10.0, **sel):
        """Waits until no window matches."""
        status, lines = self.probe("find", *_selector(**sel), "--wait", int(timeout * 1000),
                                   "--gone", timeout=timeout + DEFAULT_TIMEOUT)
        if status != 0:
            raise RigError(f"window {sel} still there after {timeout} s: {lines}")

    def texts(self, wait=5.0, **sel):
        """The window's text then each child's: dicts with hwnd, id, class, text."""
        status, lines = self.probe("texts", *_selector(**sel), "--wait", int(wait * 1000),
                                   timeout=wait + DEFAULT_TIMEOUT)
        if status != 0:
            raise RigError(f"texts of {sel}: {lines}")
        return lines

    def click(self, text=None, id=None, wait=5.0, **sel):
        """Clicks a button of the window by its label (ampersands ignored) or id."""
        button = ["--text", text] if text is not None else ["--id", str(id)]
        status, lines = self.probe("click", *_selector(**sel), *button, "--wait",
                                   int(wait * 1000), timeout=wait + DEFAULT_TIMEOUT)
        if status != 0:
            raise RigError(f"click {button} on {sel}: {lines}")

    def send(self, msg=WM_COMMAND, wparam=0, lparam=0, post=False, timeout=5.0, wait=5.0,
             **sel):
        """SendMessage (with time-out) or PostMessage to the first matching window.

        Returns the probe's line: ok/result for a send, posted for a post."""
        args = ["send", *_selector(**sel), "--msg", msg, "--wparam", wparam, "--lparam",
                lparam, "--timeout", int(timeout * 1000), "--wait", int(wait * 1000)]
        if post:
            args.append("--post")
        status, lines = self.probe(*args, timeout=timeout + wait + DEFAULT_TIMEOUT)
        if status == 1:
            raise RigError(f"no window {sel} to message: {lines}")
        return lines[-1] if lines else {}

    def send_command(self, wparam, lparam=0, **kw):
        """WM_COMMAND sent synchronously; returns the probe's line."""
        return self.send(WM_COMMAND, wparam, lparam, **kw)

    # -- message boxes --
    def boxes(self):
        """Message boxes showing now: dicts with hwnd, title, text, buttons ("OK|Cancel"), pid."""
        return self._probe_results("boxes")

    def wait_box(self, title=None, timeout=10.0):
        """Waits for a message box (by caption) and returns it with its text."""
        def showing():
            return [b for b in self.boxes() if title is None or b["title"] == title]
        return self.wait_for(showing, timeout=timeout, what=f"message box {title!r}",
                             interval=0.2)[0]

    def answer_box(self, button="OK", title=None, timeout=10.0):
        """Presses a button (ok, cancel, abort, retry, ignore, yes, no, or a label) on the
        message box with this caption (any box when None); returns the box answered."""
        sel = _selector(cls="#32770", title=title)
        status, lines = self.probe("answer", *sel, "--button", button, "--wait",
                                   int(timeout * 1000), timeout=timeout + DEFAULT_TIMEOUT)
        if status != 0:
            raise RigError(f"answer {button} on box {title!r}: {lines}")
        return lines[0]

    def dismissed_boxes(self):
        """Boxes the watchdog (watch_boxes=True) has dismissed so far."""
        if self._watcher is None:
            return []
        return _probe_lines(self._watcher.out_path.read_text(errors="replace"))

    # -- other Windows state --
    def mapping(self, name, read=0):
        """Whether a named file mapping exists: None, or a dict (bytes: hex of `read`)."""
        status, lines = self.probe("mapping", name, "--read", read)
        return lines[0] if status == 0 and lines else None

    def process_counts(self, pid):
        """What a running process holds, as Windows reports it: a dict of `handles`,
        `threads`, `gdi`, `user` (object counts) and `working_set` (bytes); None when the
        process is gone."""
        status, lines = self.probe("process", "--pid", str(pid))
        return lines[0] if status == 0 and lines else None

    def resident_bytes(self, program):
        """Resident memory (VmRSS) of the Unix process that runs `program` in this prefix,
        as the host counts it; None when no such process runs."""
        prefix = f"WINEPREFIX={self.prefix}".encode()
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                first = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
                if not first.lower().replace("\\", "/").endswith("/" + program.lower()):
                    continue  # not the program itself (a launcher that names it, say)
                if prefix not in (entry / "environ").read_bytes().split(b"\0"):
                    continue
                for line in (entry / "status").read_text().splitlines():
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) * 1024
            except OSError:
                continue
        return None

    def reg_query(self, key, value=None):
        """A value (type, data) or, with value None, the key's values {name: (type, data)}.

        Returns None when the key or value is missing. DWORD/QWORD data come as int,
        BINARY as bytes, MULTI_SZ as a list, strings as str. "" names the default value."""
        args = ["reg", "query", key]
        if value == "":
            args.append("/ve")
        elif value is not None:
            args += ["/v", value]
        status, out, _ = self.wine(*args, what="reg-query")
        if status != 0:
            return None
        values = {}
        for line in out.splitlines():
            m = re.match(r"^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$", line.rstrip("\r"))
            if m:
                name = "" if m.group(1) == "(Default)" else m.group(1)
                values[name] = _reg_data(m.group(2), m.group(3) or "")
        if value is None:
            return values
        return values.get(value)

    def reg_add(self, key, value, data, kind="REG_SZ"):
        """Writes one value (`value` "" for the default); data as `wine reg add /d` takes it."""
        name = ["/ve"] if value == "" else ["/v", value]
        if kind in ("REG_DWORD", "REG_QWORD") and isinstance(data, int):
            data = str(data)
        status, out, err = self.wine("reg", "add", key, *name, "/t", kind, "/d", str(data),
                                     "/f", what="reg-add")
        if status != 0:
            raise RigError(f"reg add {key} {value}: {out}{err}")

    def reg_delete(self, key, value=None):
        """Deletes one value, or the whole key when value is None; missing is fine."""
        name = [] if value is None else (["/ve"] if value == "" else ["/v", value])
        self.wine("reg", "delete", key, *name, "/f", what="reg-delete")

    def set_windows_version(self, version):
        """Sets the Windows version that every program started afterwards in this prefix
        sees (winecfg's names, WINDOWS_VERSIONS) and checks it with a Windows program."""
        status, out, err = self.wine("winecfg", "/v", version, what="winecfg-version")
        if status != 0:
            raise RigError(f"winecfg /v {version}: {out}{err}")
        seen = self._probe_results("version")
        seen = (seen[0]["platform"], seen[0]["major"], seen[0]["minor"]) if seen else None
        if seen != WINDOWS_VERSIONS[version]:
            raise RigError(f"after winecfg /v {version} a program sees {seen}")

    def screenshot(self, name="screen.png"):
        """The whole display as PNG in the log folder; returns its path."""
        path = self.logs / name
        self.session.call(["import", "-display", self.display, "-window", "root", str(path)],
                          "screenshot", timeout=20)
        if not path.exists():
            raise RigError("screenshot failed")
        return path


def _reg_data(kind, text):
    if kind in ("REG_DWORD", "REG_QWORD", "REG_DWORD_BIG_ENDIAN"):
        return kind, int(text, 16)
    if kind == "REG_BINARY":
        return kind, bytes.fromhex(text)
    if kind == "REG_MULTI_SZ":
        return kind, [s for s in text.split("\\0") if s]
    return kind, text


if __name__ == "__main__":
    if sys.argv[1:] == ["make-template"]:
        print(f"template prefix: {make_template(force=True)}")
    else:
        sys.exit("usage: winerig.py make-template")
