"""Coded messages: the code's status, the text of the code's own id split into two lines,
and a dialog on a thread of its own only as ErrorEnable and CheckConnect allow. The
dialog is found by class and caption from another process and answered there."""
import langprobe
from winerig import WineRig

TITLE = "Kelvane USB Control Panel"
WM_COMMAND, IDOK, IDCANCEL = 0x111, 1, 2
KIND_ERROR, KIND_WARNING, KIND_CLEAR = 1, 2, 4


def message(rig, config, kind, code, error_enable=1, check_connect=0, language=0x1033,
            answer=True):
    """Raises one message; answers its dialog when one shows. Returns the probe's
    (status, upper, lower, dialog shown) and the dialog's texts by control id."""
    probe = langprobe.start(rig, "message", config, language, kind, code, error_enable,
                            check_connect)
    texts = {}
    if answer:
        dialog = rig.wait_window(cls="#32770", title=TITLE, pid=probe.pid)
        texts = {t.get("id"): t["text"] for t in rig.texts(hwnd=dialog["hwnd"])}
        # Escape does nothing; only OK closes the dialog.
        rig.send_command(IDCANCEL, hwnd=dialog["hwnd"])
        assert rig.windows(hwnd=dialog["hwnd"]), "Escape closed the dialog"
        rig.click(id=IDOK, hwnd=dialog["hwnd"])
        rig.wait_gone(hwnd=dialog["hwnd"])
    assert probe.wait() == 0
    out = dict(line.split(" ", 1) if " " in line else (line, "") for line in langprobe.lines(rig))
    return (int(out["status"]), out["upper"], out["lower"], out["dialog"] == "1"), texts


with WineRig() as rig:
    langprobe.install(rig)
    config = langprobe.config_folder(rig, r"C:\kvlcfg", *langprobe.FIXTURES)

    # A warning and an error, each in its dialog with the two lines of its text.
    outcome, texts = message(rig, config, KIND_WARNING, 0x202)
    assert outcome == (202, "Images are waiting [514]",
                       "Unread images wait in the image folder. [514]", True), outcome
    assert texts[None] == TITLE and texts[227] == outcome[1] and texts[229] == outcome[2], texts
    outcome, texts = message(rig, config, KIND_ERROR, 0x103, language=0x1036)
    assert outcome[:2] == (103, "Le chargement du micrologiciel a \xe9chou\xe9 [259]"), outcome
    assert texts[227] == outcome[1] and texts[229].endswith("[259]"), texts

    # ErrorEnable without bit 0: status and texts are set, no dialog.
    outcome, _ = message(rig, config, KIND_WARNING, 0x400, error_enable=2, answer=False)
    assert outcome == (400, "Battery low [1024]", "Replace the sensor battery soon. [1024]",
                       False), outcome

    # The messages about a missing or unready sensor need CheckConnect as well.
    for code, status, string_id in ((0x300, 300, 768), (0x500, 500, 1280)):
        outcome, _ = message(rig, config, KIND_WARNING, code, answer=False)
        assert outcome[0] == status and outcome[1].endswith(f"[{string_id}]") and not outcome[3]
        outcome, texts = message(rig, config, KIND_WARNING, code, check_connect=1)
        assert outcome[3] and texts[227].endswith(f"[{string_id}]"), (outcome, texts)

    # No library loaded: the dialog still shows, with both lines empty.
    empty = langprobe.config_folder(rig, r"C:\empty")
    outcome, texts = message(rig, empty, KIND_ERROR, 0x101)
    assert outcome == (101, "", "", True) and texts[227] == "" and texts[229] == "", texts

    # Two messages at once, from one thread after the other: each dialog shows its own text,
    # not the one the second message wrote over the first.
    probe = langprobe.start(rig, "messages", config, 0x1033, KIND_ERROR, 0x103, KIND_WARNING, 0x202)
    rig.wait_for(lambda: len(rig.windows(cls="#32770", title=TITLE, pid=probe.pid)) == 2,
                 what="both message dialogs")
    shown = []
    for dialog in rig.windows(cls="#32770", title=TITLE, pid=probe.pid):
        shown.append({t.get("id"): t["text"] for t in rig.texts(hwnd=dialog["hwnd"])}[227])
        rig.click(id=IDOK, hwnd=dialog["hwnd"])
    assert sorted(shown) == ["Images are waiting [514]", "Sensor firmware download failed [259]"], shown
    assert probe.wait() == 0

    # Clearing: status 0, both lines empty, no dialog, whatever the code.
    outcome, _ = message(rig, config, KIND_CLEAR, 0x401, answer=False)
    assert outcome == (0, "", "", False), outcome

print("coded messages test passed")
