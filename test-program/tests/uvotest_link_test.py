"""The test program's service link against a fake service that logs every command and
answers from a script: no service, no block, a command left set, a 260-byte path, the
status query the service did not run, and a service that ends while the link is open."""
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
    (rig.work / "fake-script.txt").write_text("".join(l + "\n" for l in script_lines))
    (rig.work / "fake.log").write_text("")
    service = rig.start(FAKE, r"C:\zqtest\fake-script.txt", r"C:\zqtest\fake.log")
    rig.wait_window(cls="ywnstart", timeout=20)
    return service


def set_script(rig, script_lines):
    (rig.work / "fake-script.txt").write_text("".join(l + "\n" for l in script_lines))


def fake_log(rig):
    return [l for l in (rig.work / "fake.log").read_text().splitlines() if l]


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
print("ok")
