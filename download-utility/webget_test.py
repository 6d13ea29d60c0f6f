"""The download utility under Wine against the test's own HTTP server on the loopback
address: what it saves, what it refuses, the status texts it shows and its exit codes."""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_http_server import (ALL_BYTES, CHUNKED_BODY, MOVED_BODY, SLOW_BODY,  # noqa: E402
                              TestHttpServer, clear_proxy_environment, closed_port)
from winerig import DRAWN_TEXTS_ENV, WineRig  # noqa: E402

SUCCESS, FAILURE = "Download successful", "Download unsuccessful"
SAVED, NOT_SAVED = 0, 1
PROGRAM = "webget.exe"
FULL_PATH = r"C:\zqtest\webget.exe"
OLD_CONTENT = b"kept from before"


def work_files(rig):
    return {p.name for p in rig.work.iterdir()} - {PROGRAM, "with blank"}


def clear_work(rig):
    for name in work_files(rig):
        (rig.work / name).unlink()


def download(rig, url=None, cmdline=None, timeout=30):
    """Runs the utility to its end: (exit code, the status texts it drew)."""
    args = () if url is None else (url,)
    process = rig.start(PROGRAM, *args, cmdline=cmdline, env=DRAWN_TEXTS_ENV)
    code = process.wait(timeout=timeout)
    return code, [text for _, _, text in process.drawn_texts()]


def check_outcome(case, code, drawn, saved):
    assert code == (SAVED if saved else NOT_SAVED), (case, code, drawn)
    assert (SUCCESS in drawn) == saved and (FAILURE in drawn) != saved, (case, drawn)


# (case, path, name saved, body expected: bytes, or None for "path:" + what the server got)
SAVED_CASES = [
    ("every byte value and random data", "/data/bytes.bin", "bytes.bin", ALL_BYTES),
    ("empty body", "/empty.bin", "empty.bin", b""),
    ("chunked body", "/chunked.bin", "chunked.bin", CHUNKED_BODY),
    ("slow server", "/slow.bin", "slow.bin", SLOW_BODY),
    ("redirect: saved under the name asked for", "/redirect/first.bin", "first.bin", MOVED_BODY),
    ("escaped blank kept as it stands", "/dir/my%20file.txt", "my%20file.txt", None),
    ("backslashes end the name", "/a\\..\\..\\evil", "evil", None),
    ("a colon ends the name", "/c:x.txt", "x.txt", None),
    ("escaped backslash kept as it stands", "/a%5Cb.txt", "a%5Cb.txt", None),
    ("escaped slashes kept as they stand", "/a%2F..%2Fevil", "a%2F..%2Fevil", None),
    ("escaped colon kept as it stands", "/c%3Aevil", "c%3Aevil", None),
]

# (case, path, reaches the server, a file of that name kept from before, what the status
# line says before the result): nothing is saved, and a file already there stays as it was.
REFUSED_CASES = [
    ("404 with a body", "/missing.txt", True, "missing.txt", "Server answered 404 Not Found"),
    ("500 with a body", "/broken.txt", True, None, None),
    ("body cut short of its length", "/short.bin", True, "short.bin",
     "Connection closed after 400 of 1000 bytes"),
    ("length past 2 GiB", "/huge.bin", True, None, "Too large to download: 3000000000 bytes"),
    ("length that wraps a 32-bit count", "/wrap.bin", True, "wrap.bin", None),
    ("no name after the last slash", "/dir/", False, None, "No file name in the URL"),
    ("device NUL", "/dir/NUL", False, None, '"NUL" is a device name of Windows'),
    ("device COM1", "/COM1", False, None, '"COM1" is a device name of Windows'),
    ("device with an extension", "/con.txt", False, None, '"con.txt" is a device name of Windows'),
    ("device after a colon", "/x:aux", False, None, '"aux" is a device name of Windows'),
    ("reserved character of a query", "/dir/x?y=1", False, None,
     "The file name holds the reserved character '?'"),
    ("parent folder after a backslash", "/a\\..", False, None, '".." names a folder, not a file'),
]

clear_proxy_environment()
with TestHttpServer() as server, WineRig() as rig:
    rig.install(PROGRAM)

    for case, path, name, body in SAVED_CASES:
        clear_work(rig)
        asked = len(server.requests)
        code, drawn = download(rig, server.url(path))
        check_outcome(case, code, drawn, saved=True)
        assert work_files(rig) == {name}, (case, work_files(rig))
        expected = body if body is not None else b"path:" + server.requests[asked].encode()
        assert (rig.work / name).read_bytes() == expected, case
    assert not rig.host_path(r"C:\evil").exists()

    for case, path, reaches_server, kept, says in REFUSED_CASES:
        clear_work(rig)
        if kept:
            (rig.work / kept).write_bytes(OLD_CONTENT)
        asked = len(server.requests)
        code, drawn = download(rig, server.url(path))
        check_outcome(case, code, drawn, saved=False)
        assert says is None or drawn.index(says) < drawn.index(FAILURE), (case, drawn)
        assert work_files(rig) == ({kept} if kept else set()), (case, work_files(rig))
        if kept:
            assert (rig.work / kept).read_bytes() == OLD_CONTENT, case
        assert (len(server.requests) > asked) == reaches_server, (case, server.requests[asked:])

    # Progress: the last line before the result shows the whole count; a read too quick
    # to time shows no rate, one over a longer time does.
    for case, path, size in [("20 MB", "/big/20", 20 * 1024 * 1024),
                             ("every byte value", "/data/progress.bin", len(ALL_BYTES)),
                             ("a few bytes", "/tiny.txt", len(b"path:/tiny.txt")),
                             ("slow server", "/slow.bin", len(SLOW_BODY))]:
        clear_work(rig)
        code, drawn = download(rig, server.url(path), timeout=120)
        check_outcome(case, code, drawn, saved=True)
        progress = [text for text in drawn[:drawn.index(SUCCESS)] if text.startswith("Read ")]
        assert progress and progress[-1].startswith(f"Read {size} bytes"), (case, progress)
        if path == "/tiny.txt":
            assert set(progress) == {f"Read {size} bytes"}, progress
        if path == "/slow.bin":
            assert progress[-1].endswith(" Kb/s)"), progress

    # The name is taken by a folder: the file cannot be saved, and no temporary is left.
    clear_work(rig)
    (rig.work / "taken.bin").mkdir()
    code, drawn = download(rig, server.url("/data/taken.bin"))
    check_outcome("name taken by a folder", code, drawn, saved=False)
    assert work_files(rig) == {"taken.bin"} and (rig.work / "taken.bin").is_dir()
    (rig.work / "taken.bin").rmdir()

    # While the download holds the dialog's thread, the dialog is on the screen, painted.
    clear_work(rig)
    process = rig.start(PROGRAM, server.url("/slower.bin"))
    rig.wait_for(lambda: "/slower.bin" in server.requests, what="the request")
    shot = rig.screenshot("during-download.png")
    colours = subprocess.run(["convert", str(shot), "-format", "%k", "info:"],
                             capture_output=True, text=True, check=True).stdout
    assert process.running(), "the download ended before the screenshot"
    assert int(colours) > 10, f"the screen shows {colours} colours: the dialog is blank"
    assert process.wait(timeout=30) == SAVED

    # Nothing listens: the error shows and the utility ends at once.
    clear_work(rig)
    code, drawn = download(rig, f"http://127.0.0.1:{closed_port()}/file.bin", timeout=20)
    check_outcome("closed port", code, drawn, saved=False)
    assert work_files(rig) == set()

    # No URL: the dialog closes after its timer without fetching or judging anything.
    asked = len(server.requests)
    for case, cmdline in [("no argument", FULL_PATH), ("ends in a blank", FULL_PATH + " "),
                          ("quoted path with blanks", r'"C:\zqtest\with blank\web get.exe"')]:
        if "with blank" in cmdline:
            rig.install(PROGRAM, dest=r"C:\zqtest\with blank")
            (rig.work / "with blank" / PROGRAM).rename(rig.work / "with blank" / "web get.exe")
        code, drawn = download(rig, cmdline=cmdline)
        assert code == NOT_SAVED and SUCCESS not in drawn and FAILURE not in drawn, (case, drawn)
    assert len(server.requests) == asked and work_files(rig) == set()

    # A quoted program path with blanks, then the URL.
    code, drawn = download(rig, cmdline=r'"C:\zqtest\with blank\web get.exe" '
                                         + server.url("/data/quoted.bin"))
    check_outcome("quoted program path", code, drawn, saved=True)
    assert (rig.work / "quoted.bin").read_bytes() == ALL_BYTES

print("webget test passed")
