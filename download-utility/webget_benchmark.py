"""Benchmark, run by hand after a build (not by CTest):

    PYTHONPATH=tests/rig python3 download-utility/webget_benchmark.py [megabytes] [rounds]

Fetches one body (64 MB by default) and an empty one from the loopback test server with
webget.exe and with the bare read loop inet-read-loop.exe under the same Wine, in
alternating rounds, and prints for each program the median wall time from start to exit,
the transfer's share of it (the median minus the median time of the empty body, which is
what starting and ending the program costs) and the peak resident memory of its Wine process
(VmHWM, Wine's own share included). Goals: webget at most 1.2 times the bare loop's time,
its peak memory below 2.5 times the body. A last run fetches the same body chunked, without
a length, so that the buffer grows by doubling, and prints webget's peak memory for it.
"""

import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_http_server import TestHttpServer, clear_proxy_environment  # noqa: E402
from winerig import WineRig  # noqa: E402

MB = 1024 * 1024


class PeakMemory:
    """Samples the peak resident size of the host processes that run one Windows program
    (their first argument ends in its name) while it runs."""

    def __init__(self, program):
        self.program = program.lower()
        self.peak_kb = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _matching_status_files(self):
        for proc in Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                first = (proc / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
                if first.lower().replace("\\", "/").endswith("/" + self.program):
                    yield proc / "status"
            except OSError:
                continue

    def _sample(self):
        while not self._stop.is_set():
            for status in self._matching_status_files():
                try:
                    for line in status.read_text().splitlines():
                        if line.startswith("VmHWM:"):
                            self.peak_kb = max(self.peak_kb, int(line.split()[1]))
                except OSError:
                    pass
            time.sleep(0.005)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def timed_run(rig, program, url):
    """(seconds from start to exit, exit code, peak resident KB)."""
    with PeakMemory(program) as memory:
        began = time.monotonic()
        process = rig.start(program, url)
        rig.wait_for(lambda: process.exit_code() is not None, timeout=300,
                     what=f"end of {program}", interval=0.01)
        seconds = time.monotonic() - began
    return seconds, process.exit_code(), memory.peak_kb


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    clear_proxy_environment()
    with TestHttpServer() as server, WineRig(name="webget_benchmark") as rig:
        rig.install("webget.exe", "inet-read-loop.exe")
        programs = ("inet-read-loop.exe", "webget.exe")
        body, empty = {p: [] for p in programs}, {p: [] for p in programs}
        for _ in range(rounds):
            for program in programs:
                for runs, path in ((body, f"/big/{megabytes}"), (empty, "/empty.bin")):
                    seconds, code, peak_kb = timed_run(rig, program, server.url(path))
                    assert code == 0, (program, path, code)
                    runs[program].append((seconds, peak_kb))
        saved = (rig.work / str(megabytes)).stat().st_size
        assert saved == megabytes * MB, saved
        _, code, growing_peak_kb = timed_run(rig, "webget.exe",
                                             server.url(f"/big-chunked/{megabytes}"))
        assert code == 0, code

    def median(runs):
        return statistics.median(s for s, _ in runs)

    bare = median(body[programs[0]])
    bare_transfer = bare - median(empty[programs[0]])
    for program in programs:
        total = median(body[program])
        transfer = total - median(empty[program])
        peak = max(p for _, p in body[program]) / 1024
        print(f"{program:20s} median {total:5.2f} s ({total / bare:4.2f} x bare), "
              f"transfer {transfer:5.2f} s ({transfer / bare_transfer:4.2f} x bare), "
              f"peak {peak:6.1f} MB ({peak / megabytes:4.2f} x body); "
              f"runs {', '.join(f'{s:.2f}' for s, _ in body[program])}")
    print(f"webget.exe, no length: peak {growing_peak_kb / 1024:6.1f} MB "
          f"({growing_peak_kb / 1024 / megabytes:4.2f} x body)")


if __name__ == "__main__":
    main()
