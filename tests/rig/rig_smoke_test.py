"""The rig itself: windows found and messaged from another process, texts read, a box
answered, full exit codes, root-of-drive files, registry values and a screenshot."""
from winerig import RigError, WineRig

CLASS = "ZqRigTestWindow"

with WineRig() as rig:
    rig.install("rig-testwin.exe")

    # Full 32-bit exit codes, which Wine's Unix status would cut to the low byte.
    program = rig.start("rig-testwin.exe")
    window = rig.wait_window(cls=CLASS)
    assert window["title"] == "Rig test window" and window["pid"] == program.pid, window
    texts = {t.get("id"): t["text"] for t in rig.texts(cls=CLASS)}
    assert texts[1002] == "Hello from the rig" and texts[1003] == "typed text", texts

    # A synchronous WM_COMMAND reaches the window procedure and returns its result.
    reply = rig.send_command(0x4242, 7, cls=CLASS)
    assert reply["ok"] and reply["result"] == 0x77, reply
    assert rig.read_file(r"C:\zqtest\ZqRigTestWindow.commands") == "0x4242 0x7\n"

    # A button click opens a box; the rig reads it and answers it.
    rig.click(text="Press me", cls=CLASS)
    box = rig.wait_box("Rig box")
    assert box["text"] == "Shall the rig press a button?" and box["buttons"] == "Retry|Cancel", box
    rig.answer_box("Retry", title="Rig box")
    rig.wait_for(lambda: {t.get("id"): t["text"] for t in rig.texts(cls=CLASS)}[1002] == "answer 4",
                 what="the answer shown in the window")

    rig.screenshot("testwin.png")
    rig.send_command(2000, 0x12345678, cls=CLASS, post=True)
    assert program.wait() == 0x12345678
    rig.wait_gone(cls=CLASS)

    # "\x" paths of the program land on C: of the prefix; it wrote HKCU as well.
    assert rig.read_file(r"\rig-testwin.log") == f"started {program.pid}\n"
    assert rig.reg_query(r"HKCU\Software\ZqRigTest", "Started") == ("REG_DWORD", program.pid)
    # (value, kind, data as written, as read back)
    values = [
        ("Name", "REG_SZ", "two words ", "two words "),
        ("", "REG_SZ", "the default", "the default"),
        ("Empty", "REG_SZ", "", ""),
        ("Big", "REG_DWORD", 0xFFFFFFFF, 0xFFFFFFFF),
        ("Hex", "REG_DWORD", "0x1234", 0x1234),
        ("Bytes", "REG_BINARY", "00ff10", b"\x00\xff\x10"),
        ("List", "REG_MULTI_SZ", "a\\0b c", ["a", "b c"]),
        ("Path", "REG_EXPAND_SZ", "%TEMP%\\x", "%TEMP%\\x"),
    ]
    for name, kind, written, _ in values:
        rig.reg_add(r"HKCU\Software\ZqRigTest", name, written, kind)
    expected = {name: (kind, read) for name, kind, _, read in values}
    expected["Started"] = ("REG_DWORD", program.pid)
    assert rig.reg_query(r"HKCU\Software\ZqRigTest") == expected, rig.reg_query(r"HKCU\Software\ZqRigTest")
    assert rig.reg_query(r"HKCU\Software\ZqRigTest", "") == ("REG_SZ", "the default")
    rig.reg_delete(r"HKCU\Software\ZqRigTest", "Name")
    assert rig.reg_query(r"HKCU\Software\ZqRigTest", "Name") is None
    rig.reg_delete(r"HKCU\Software\ZqRigTest")
    assert rig.reg_query(r"HKCU\Software\ZqRigTest") is None

    # A box shown at start is answered; run() gives up on a program that does not end.
    later = rig.start("rig-testwin.exe", "--box", "Start box", "--quit-on", "5")
    rig.answer_box("Cancel", title="Start box")
    rig.send_command(5, cls=CLASS)
    assert later.wait() == 0
    try:
        rig.run("rig-testwin.exe", "--class", "Hung", timeout=2)
        raise AssertionError("run() returned for a program that never ends")
    except RigError as e:
        assert "end of rig-testwin.exe" in str(e), e
    rig.wait_gone(cls="Hung")
    assert rig.windows(cls="NoSuchClass") == []
    assert rig.mapping("NoSuchMapping") is None

    # A box left showing is reported and dismissed at the end, never hangs the run.
    rig.start("rig-testwin.exe", "--box", "Left open")
    rig.wait_box("Left open")

assert [b["title"] for b in rig.left_boxes] == ["Left open"], rig.left_boxes

# The box watchdog presses the default button of every box as soon as it shows.
with WineRig(name="watched", watch_boxes=True) as rig:
    rig.install("rig-testwin.exe")
    rig.start("rig-testwin.exe", "--box", "Watched")
    rig.wait_for(lambda: [b["title"] for b in rig.dismissed_boxes()] == ["Watched"],
                 what="the watchdog's report")
    rig.wait_for(lambda: {t.get("id"): t["text"] for t in rig.texts(cls=CLASS)}[1002]
                 == "answer 4", what="the default button pressed")
print("rig smoke test passed")
