"""The stop utility against a stand-in tray window (which records every WM_COMMAND it
gets), against no service at all, and against the real service."""

from winerig import DRAWN_TEXTS_ENV, WineRig

SW_HIDE, SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE = 0, 1, 2, 7
STOPPED = "Zqstart Stopped.            "
NOT_FOUND = "Zqstart Not Found.            "
QUIT_RECORD = "0x69 0x0\n"  # WM_COMMAND wParam 105 (ID_SERVICE_QUIT), lParam 0

# (case, show-state): the quit must reach the service also when no paint ever comes.
SHOW_STATES = [
    ("default", None),
    ("normal", SW_SHOWNORMAL),
    ("hidden", SW_HIDE),
    ("minimised", SW_SHOWMINIMIZED),
    ("minimised without activation", SW_SHOWMINNOACTIVE),
]

def commands_received(rig):
    """What the stand-in recorded ("wparam lparam" lines); empty when nothing came."""
    records = rig.host_path(r"C:\zqtest\ywnstart.commands")
    return records.read_text() if records.exists() else ""


def stop(rig, show=None):
    """Runs the stop utility; returns the texts written into its window, and all texts
    drawn (its caption too, when it was shown)."""
    utility = rig.start("ZqStop.exe", show=show, env=DRAWN_TEXTS_ENV)
    code = utility.wait(timeout=20)
    assert code == 0, f"exit code {code:#x}"
    return ([text for _, _, text in utility.drawn_texts(at=(0, 0))],
            [text for _, _, text in utility.drawn_texts()])


with WineRig() as rig:
    rig.install("ZqStop.exe", "rig-testwin.exe")

    # No service: nothing to send, the utility says so and still ends with 0.
    drawn, everything = stop(rig)
    assert drawn == ["YWN Stop...", NOT_FOUND], drawn
    assert "Zqstop" in everything, everything

    for case, show in SHOW_STATES:
        rig.host_path(r"C:\zqtest\ywnstart.commands").unlink(missing_ok=True)
        standin = rig.start("rig-testwin.exe", "--class", "ywnstart", "--title", "any title")
        rig.wait_window(cls="ywnstart")
        drawn, _ = stop(rig, show)
        assert commands_received(rig) == QUIT_RECORD, (case, commands_received(rig))
        assert NOT_FOUND not in drawn, (case, drawn)
        if show in (None, SW_SHOWNORMAL):
            assert drawn == ["YWN Stop...", STOPPED], (case, drawn)
        rig.send_command(2000, 0, cls="ywnstart", post=True)
        assert standin.wait() == 0

    # The real service quits on the utility's command with exit code 0.
    rig.install("zqstart.exe")
    service = rig.start("zqstart.exe")
    rig.wait_window(cls="ywnstart", timeout=20)
    drawn, _ = stop(rig)
    assert drawn == ["YWN Stop...", STOPPED], drawn
    assert service.wait(timeout=30) == 0
    rig.wait_gone(cls="ywnstart")

print("stop utility test passed")
