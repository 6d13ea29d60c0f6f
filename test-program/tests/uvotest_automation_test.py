"""The test program as an automation server: its registration, one process for each
client (single use), a client served while a start-up box is still open, the main dialog
that only hides while a client holds it, the last release ending the program within
seconds, and no end while a nested dialog keeps the main dialog disabled."""
import uvotest_rig as U
from winerig import WineRig

CLSID = "{CC571DA2-6303-11D4-A269-444553540000}"
HOLD_CLIENT = "uvotest-hold-client.exe"


def uvotest_mains(rig):
    return [w for w in rig.windows(title=U.MAIN_TITLE) if w["class"] == "#32770"]


def start_client(rig, flag):
    return rig.start(HOLD_CLIENT, rf"{rig.work_win}\{flag}")


def answer_start_box(rig, known_pids):
    """Answers the V777 box of a new test program process (no service runs); returns its
    pid once its main dialog shows."""
    def new_box():
        return [b for b in rig.boxes() if b["title"] == "FATAL ERROR" and b["pid"] not in known_pids]
    box = rig.wait_for(new_box, timeout=60, what="start-up box of a new process")[0]
    assert box["text"] == "V777 zqstart not executed. ", box
    rig.answer_box("OK", title="FATAL ERROR")
    rig.wait_for(lambda: [w for w in uvotest_mains(rig) if w["pid"] == box["pid"]], timeout=30,
                 what="main dialog")
    return box["pid"]


with WineRig() as rig:
    rig.install(U.UVOTEST, HOLD_CLIENT)

    # A start by a user registers the class.
    program = rig.start(U.UVOTEST)
    answer_start_box(rig, set())
    assert rig.reg_query(r"HKCR\Uvotest.Application\CLSID", "") == ("REG_SZ", CLSID)
    server = rig.reg_query(rf"HKCR\CLSID\{CLSID}\LocalServer32", "")
    assert server == ("REG_SZ", rf"{rig.work_win}\uvotest.exe"), server
    rig.click("EXIT", title=U.MAIN_TITLE, pid=program.pid)
    assert program.wait(timeout=30) == 0

    # Two clients, two processes. Each client is served while its process still shows
    # the start-up box, before the main dialog exists: the dialog adopts the object.
    client_a = start_client(rig, "release-a.flag")
    pid_a = answer_start_box(rig, set())
    rig.wait_for(lambda: "created 00000000" in client_a.output(), timeout=30, what="client A served")
    client_b = start_client(rig, "release-b.flag")
    pid_b = answer_start_box(rig, {pid_a})
    rig.wait_for(lambda: "created 00000000" in client_b.output(), timeout=30, what="client B served")
    assert pid_a != pid_b
    assert sorted(w["pid"] for w in uvotest_mains(rig)) == sorted([pid_a, pid_b])

    # While its client holds it, leaving the main dialog only hides it.
    rig.click("EXIT", title=U.MAIN_TITLE, pid=pid_a)
    rig.wait_for(lambda: not [w for w in uvotest_mains(rig) if w["pid"] == pid_a][0]["visible"],
                 timeout=20, what="main dialog of A hidden")

    # The last release of A ends its process within seconds.
    (rig.work / "release-a.flag").write_text("")
    assert client_a.wait(timeout=30) == 0
    rig.wait_gone(title=U.MAIN_TITLE, pid=pid_a, timeout=10)

    # B's release while its Image Grab dialog is open (main dialog disabled) does not end
    # it; the user ends it afterwards with EXIT.
    rig.click("Image Grab", title=U.MAIN_TITLE, pid=pid_b)
    rig.wait_window(title=U.GRAB_TITLE, pid=pid_b, timeout=20)
    (rig.work / "release-b.flag").write_text("")
    assert client_b.wait(timeout=30) == 0
    assert "released" in client_b.output()
    grab = rig.wait_window(title=U.GRAB_TITLE, pid=pid_b)
    rig.click(id=1, hwnd=grab["hwnd"])
    rig.wait_gone(title=U.GRAB_TITLE, pid=pid_b, timeout=20)
    assert [w for w in uvotest_mains(rig) if w["pid"] == pid_b], "B ended with its dialog open"
    rig.click("EXIT", title=U.MAIN_TITLE, pid=pid_b)
    rig.wait_gone(title=U.MAIN_TITLE, pid=pid_b, timeout=20)

    # A client that leaves while the start-up box is still open: the program ends as soon
    # as its main dialog would show.
    (rig.work / "release-c.flag").write_text("")
    client_c = start_client(rig, "release-c.flag")
    box = rig.wait_box(title="FATAL ERROR", timeout=60)
    assert client_c.wait(timeout=30) == 0 and "released" in client_c.output()
    rig.answer_box("OK", title="FATAL ERROR")
    rig.wait_for(lambda: not rig.windows(pid=box["pid"]), timeout=20, what="the process of C ended")
    print("uvotest automation: ok")
