"""The test program's service link against a fake service that logs every command and
answers from a script: no service, no block, a command left set, a 260-byte path, the
status query the service did not run, and a service that ends while the link is open.
Then the test program itself against the fake service: the status test's lines for each
status and battery case, and the image poll that stacks no second box while one is open."""
import uvotest_rig as U
from winerig import WineRig

PROBE = "uvotest-link-probe.exe"
FAKE = "uvotest-fake-service.exe"


def run_probe(rig, *ops, boxes=()):
    """Runs the probe; answers the boxes named (in order); returns {op: [result lines]}."""
    probe = rig.start(PROBE, *ops)
    shown = [rig.answer_box("OK", title=title, timeout=20) for title in boxes]
    assert probe.wait(timeout=60) == 0
    lines = [line.rstrip("\r") for line in probe.output().splitlines() if line.strip()]
    return lines, shown


def start_fake(rig, script_lines):
    set_script(rig, script_lines)
    (rig.work / "fake.log").write_text("")
    service = rig.start(FAKE, r"C:\zqtest\fake-script.txt", r"C:\zqtest\fake.log")
    rig.wait_window(cls="ywnstart", timeout=20)
    return service


def set_script(rig, script_lines):
    (rig.work / "fake-script.txt").write_text("".join(l + "\n" for l in script_lines))


def fake_log(rig):
    return [l for l in (rig.work / "fake.log").read_text().splitlines() if l]


def never_within(rig, fault, seconds):
    """Watches for a fault that would show within the given time; fails when it does."""
    try:
        rig.wait_for(fault, timeout=seconds, what="fault")
    except AssertionError:
        return
    raise AssertionError("the fault showed")


def stop_fake(rig, service):
    rig.send_command(105, cls="ywnstart", timeout=20)
    assert service.wait(timeout=20) == 0
    rig.wait_gone(cls="ywnstart", timeout=20)


with WineRig() as rig:
    rig.install(PROBE, FAKE)

    # No service: the V777 box, then every operation gives its not-open result.
    lines, shown = run_probe(rig, "open", "500", "grabbed", "image", "proc", "1", "1", "1",
                             "proc", "0xAA00", "0", "0", "noxray", "status", "close",
                             boxes=["FATAL ERROR"])
    assert shown[0]["text"] == "V777 zqstart not executed. ", shown
    assert lines == ["open 16", "grabbed 0", "image 0 length 9 path untouched", "proc 1",
                     "proc 1", "noxray 1", "status 65535 code 300 words ffff ffff", "close 0"], lines

    # A service without its block: the V650 box, the link stays closed.
    service = start_fake(rig, ["no_mapping"])
    lines, shown = run_probe(rig, "open", "500", "grabbed", boxes=["ERROR"])
    assert shown[0]["text"] == "V650 dll:OpenFileMapping error", shown
    assert lines == ["open 16", "grabbed 0"], lines
    stop_fake(rig, service)

    # A service that does not run commands: Open gives 0x10 without a box, link closed.
    service = start_fake(rig, ["leave_set"])
    lines, _ = run_probe(rig, "open", "500", "status", "close")
    assert lines == ["open 16", "status 65535 code 300 words ffff ffff", "close 0"], lines
    assert rig.boxes() == [], rig.boxes()
    assert fake_log(rig) == ["command 3 time 500 processing 0 0 0 reserved 0"], fake_log(rig)
    stop_fake(rig, service)

    # A working service: every command's fields, a full 260-byte path cut to 259 bytes,
    # the status forms, a status query left unrun, and Open twice.
    service = start_fake(rig, ["path_fill 260 q", "result 2 0", "result 1 2", "result 5 500",
                               "status 0x0010 0x0004"])
    lines, _ = run_probe(rig, "open", "500", "open", "300", "grabbed", "image",
                         "proc", "1", "0", "1", "proc", "0xAA00", "7", "7", "proc", "0xAA01", "7", "7",
                         "proc", "0xAA05", "7", "7", "noxray", "status")
    assert lines == ["open 0", "open 16", "grabbed 2", "image 0 length 259 path " + "q" * 259,
                     "proc 0", "proc 16", "proc 4", "proc 0", "noxray 0",
                     "status 500 code 500 words 0010 0004"], lines
    log = fake_log(rig)
    assert log[0] == "command 3 time 500 processing 0 0 0 reserved 0", log
    assert [l.split()[1] for l in log] == ["3", "1", "2", "7", "6", "6", "6", "4", "5"], log
    assert log[3] == "command 7 time 500 processing 1 0 1 reserved 0", log
    # The status form writes nothing into the option fields.
    assert all(l.endswith("processing 1 0 1 reserved 0") for l in log[4:7]), log

    set_script(rig, ["status 0x0010 0x0004", "result 5 500", "leave_set 5", "path c:\\kvltemp\\\\KVL00001.TIF"])
    lines, _ = run_probe(rig, "open", "500", "status", "image", "close")
    assert lines == ["open 0", "status 65535 code 300 words ffff ffff",
                     "image 0 length 24 path c:\\kvltemp\\\\KVL00001.TIF", "close 0"], lines
    assert fake_log(rig)[-1].startswith("command 8 "), fake_log(rig)

    # The service ends while the link is open: status reads as not connected, never as
    # the previous answer; commands that test the byte report "not run".
    set_script(rig, ["result 5 0", "status 0x0010 0x0004", "result 1 1"])
    probe = rig.start(PROBE, "open", "500", "status", "wait", r"C:\zqtest\gone.flag",
                      "status", "grabbed", "proc", "1", "1", "1", "noxray", "close")
    rig.wait_for(lambda: "status 0 code 0 words 0010 0004" in probe.output(), timeout=30,
                 what="first status")
    service.kill(0)
    service.wait(timeout=20)
    (rig.work / "gone.flag").write_text("")
    assert probe.wait(timeout=60) == 0
    lines = [l.rstrip("\r") for l in probe.output().splitlines() if l.strip()]
    assert lines == ["open 0", "status 0 code 0 words 0010 0004", "waited",
                     "status 65535 code 300 words ffff ffff", "grabbed 0", "proc 16", "noxray 0",
                     "close 0"], lines

    # The test program itself, against the fake service.
    rig.install(U.UVOTEST)
    rig.reg_add(rf"{U.SETTINGS_KEY}\Location", "FinalLocation", U.IMAGES)
    service = start_fake(rig, [])
    program = U.start_uvotest(rig)
    main = rig.wait_window(title=U.MAIN_TITLE, pid=program.pid)
    # The system menu's About item.
    rig.send(0x0112, 0x10, 0, post=True, hwnd=main["hwnd"])  # WM_SYSCOMMAND
    about = rig.wait_window(title="Infor&mazioni su uvotest", pid=program.pid, timeout=20)
    assert "uvotest Versione 1.20" in [t["text"] for t in rig.texts(hwnd=about["hwnd"])]
    rig.click(id=1, hwnd=about["hwnd"])
    rig.wait_gone(title="Infor&mazioni su uvotest", pid=program.pid, timeout=20)

    P, N = "Passed", "Not tested"
    status_cases = [
        ((0, 0x10, 0), [P, P, P, P, P]),
        ((0, 0xFFFF, 0xFFFF), [P, P, P, "Failure", N]),
        ((100, 0x10, 0), ["Not Connected (Error) ", N, N, N, N]),
        ((101, 0x10, 0), ["Not Connected (Error) ", N, N, N, N]),
        ((102, 0x10, 0), ["Not Connected (Error) ", N, N, N, N]),
        ((103, 0x10, 0), [P, "Error", N, N, N]),
        ((300, 0x10, 0), ["Not Connected", N, N, N, N]),
        ((500, 0x0F, 4), [P, P, P, P, "Not Connected"]),
        ((500, 0x10, 0x0E), [P, P, P, "Failure", N]),
    ]
    for (code, word, battery), expected in status_cases:
        set_script(rig, [f"result 5 {code}", f"status {word} {battery}"])
        rig.click("Test", hwnd=main["hwnd"])
        test = rig.wait_window(title="Test", pid=program.pid, timeout=20)
        rig.wait_for(lambda: U.child_text(rig, 1002, hwnd=test["hwnd"]) != N, timeout=20,
                     what="the status test")
        lines = [U.child_text(rig, i, hwnd=test["hwnd"]) for i in (1002, 1004, 1006, 1008, 1010)]
        assert lines == expected, (code, word, battery, lines)
        rig.click(id=1, hwnd=test["hwnd"])
        rig.wait_gone(title="Test", pid=program.pid, timeout=20)

    # An image always waiting, at a path that is no image of the folder: one box, and no
    # tick runs while it is open; after it the poll goes on and shows the next box.
    set_script(rig, ["result 1 1", r"path C:\zqtest\images\KVL00007.TIF"])
    rig.click("Image Grab", hwnd=main["hwnd"])
    rig.wait_window(title=U.GRAB_TITLE, pid=program.pid, timeout=20)
    for _ in range(2):
        box = rig.wait_box(title="ERROR", timeout=20)
        assert box["text"] == "V810 getimg:CreateFileMapping error ", box
        commands = len(fake_log(rig))
        # Four periods of the poll: none of them may run or show a second box.
        never_within(rig, lambda: len(fake_log(rig)) > commands or
                     len([b for b in rig.boxes() if b["title"] == "ERROR"]) > 1, 2.0)
        rig.answer_box("OK", title="ERROR")
    rig.wait_box(title="ERROR", timeout=20)
    program.kill(0)
    stop_fake(rig, service)
print("ok")
