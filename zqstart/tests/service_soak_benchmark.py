"""Soak benchmark, run by hand after a build (not by CTest):

    PYTHONPATH=tests/rig python3 zqstart/tests/service_soak_benchmark.py [exposures] [every]
        [--client | --one-client]

The service with the simulated sensor takes `exposures` (default 500) X-ray exposures one
after another. After each image the folder is emptied, as an imaging application that
takes the files away would leave it; with --client an automation client in a process of
its own for each image first fetches it with GetImage and its bitmap, with --one-client one
client holds its object for the whole run and fetches every image so. After the first 10
exposures, and then every `every` (default 100), it prints what the service holds once it
is idle again: resident memory (VmRSS of its Wine process, as the host counts it), its
working set, handles, threads, GDI and USER objects and top-level windows as Windows
reports them, each also as the change since the first line. Goal: after the first images
every column stays flat; memory within the noise of Wine's heap (well below 1 MB over 500
exposures), the counts unchanged. With ZQ_SERVICE_PROGRAM=zqstart-drv.exe it soaks the
build whose device access runs through the driver in the kernel harness (which keeps every
request it served for its own checks, so its memory grows by design). `service_holdings` in
CTest is its short form.
"""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "acquisition-engine" / "tests"))
from engine_rig import KEY, SERVICE, EngineRig, engine_rig  # noqa: E402

IMAGES = r"C:\zqtest\images"
WARM_UP = 10
COLUMNS = ("exposures", "resident_kb", "working_set_kb", "handles", "threads", "gdi", "user", "windows")
COUNTS = ("handles", "threads", "gdi", "user", "windows")


def idle_sample(rig, pid):
    """The service's holdings once the image's traces are gone: the progress dialog
    closed and the counts the same twice in a row (a thread may still be ending)."""
    rig.wait_for(lambda: not [w for w in rig.windows(pid=pid) if w["visible"]], timeout=60,
                 what="the service's windows hidden again")

    def steady():
        first = rig.process_counts(pid)
        time.sleep(0.3)
        second = rig.process_counts(pid)
        same = all(first[k] == second[k] for k in ("handles", "threads", "gdi", "user"))
        return second if same else None
    counts = rig.wait_for(steady, timeout=60, what="steady counts")
    return {"pid": pid,
            "resident_kb": rig.resident_bytes(SERVICE) // 1024,
            "working_set_kb": counts["working_set"] // 1024,
            "handles": counts["handles"], "threads": counts["threads"],
            "gdi": counts["gdi"], "user": counts["user"],
            "windows": len(rig.windows(pid=pid))}


def print_sample(sample, first):
    cells = []
    for column in COLUMNS:
        value = sample[column]
        if first is None or column == "exposures":
            cells.append(f"{value:>10}")
        else:
            cells.append(f"{value:>10} ({value - first[column]:+d})")
    print(" ".join(cells), flush=True)


def take_image(rig, e, folder, n, client, holder):
    """Exposure `n` to its image file, fetched by a client when asked, then removed."""
    e.sensor("expose")
    image = rig.wait_for(lambda: next(iter(folder.glob("KVL*.TIF")), None), timeout=120,
                         what="image file")
    if client:
        fetched = rig.start("automation-client.exe", "getimage", "Zqstart.zqusb", "1", "ref")
        assert fetched.wait(timeout=60) == 0, fetched.output()
        assert "result 0" in fetched.output(), fetched.output()
    if holder:
        rig.wait_for(lambda: f"fetched {n} result 0" in holder.output(), timeout=60,
                     what=f"image {n} fetched: {holder.output()[-200:]}")
    for _ in range(50):
        try:
            image.unlink()
            break
        except PermissionError:  # still held for a moment by the writer or the reader
            time.sleep(0.1)


def soak(rig, exposures, sample_at, client=False, one_client=False):
    """Runs the service through `exposures` exposures; yields its idle sample after each
    exposure count for which `sample_at` says yes."""
    e = EngineRig(rig, script=["timing integrate=50 readout=50"])
    rig.install("automation-client.exe")
    assert rig.run(SERVICE, "-RegServer") == 0
    rig.reg_add(KEY + r"\Location", "FinalLocation", IMAGES)
    rig.reg_add(KEY + r"\Location", "ProgramPath", "")
    folder = rig.work / "images"
    folder.mkdir()
    service = e.start()
    e.wait_ready()
    holder = rig.start("automation-client.exe", "fetch", "Zqstart.zqusb", str(exposures)) if one_client else None
    for n in range(1, exposures + 1):
        take_image(rig, e, folder, n, client, holder)
        if sample_at(n):
            yield dict(idle_sample(rig, service.pid), exposures=n)
    if holder:
        assert holder.wait(timeout=60) == 0, holder.output()[-200:]
    e.quit(timeout=60)


def main(argv):
    client, one_client = "--client" in argv, "--one-client" in argv
    numbers = [int(a) for a in argv if a.isdigit()]
    exposures = numbers[0] if numbers else 500
    every = numbers[1] if len(numbers) > 1 else 100
    with engine_rig() as rig:
        print(" ".join(f"{c:>10}" for c in COLUMNS), flush=True)
        first = None
        started = time.monotonic()
        for sample in soak(rig, exposures, lambda n: n == WARM_UP or n % every == 0, client, one_client):
            print_sample(sample, first)
            first = first or sample
        print(f"{exposures} exposures in {time.monotonic() - started:.0f} s", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
