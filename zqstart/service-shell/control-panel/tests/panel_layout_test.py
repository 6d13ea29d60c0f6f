"""Every page of the control panel reads cleanly in every shipped language, with the
simulated sensor ready and with no sensor: each text the page draws (read from Wine's trace
of the service's drawing, one repaint at a time) is measured in the page's font and must lie
inside the page's border, clear of every other text and of every control shown; each list
and check box must hold its texts. Screenshots of every page go to build/screens.
Arguments name the languages to check (all shipped ones when none is given)."""
import os
import sys

import sim_service
from winerig import DRAWN_TEXTS_ENV, WineRig

sys.path.insert(0, os.path.dirname(__file__))
from panel_rig import (ID_STATUS, Screen, choose_page, close_panel, install,  # noqa: E402
                       open_panel, panel_state, probe, quit_service, take_image,
                       wait_ready)
from service_rig import client, shown_properties  # noqa: E402

LANGUAGES = [(0x1033, "english", "kvlengls.dll"), (0x1036, "french", "kvlfrenc.dll"),
             (0x1030, "german", "kvlgermn.dll"), (0x1040, "italian", "kvlitaly.dll"),
             (0x1034, "spanish", "kvlespnl.dll"), (0x2070, "portuguese", "kvlportg.dll"),
             (0x1043, "dutch", "kvldutch.dll")]
PAGES = ["status", "configuration", "information", "dose", "debug",
         "sensor-map-1", "sensor-map-2", "sensor-map-3", "sensor-map-4"]
# Where each page draws its first text: a repaint of the page starts there.
FIRST_TEXT = {0: (70, 100), 1: (125, 100), 2: (100, 70), 3: (70, 50), 4: (50, 70),
              5: (40, 55), 6: (40, 55), 7: (40, 55), 8: (40, 55)}
BORDER = 25  # the page's frame, which its drawing does not reach
PAGE_CONTROLS = ("216", "217", "218", "219", "228", "229")  # lie on the page when shown
BUTTONS = ("214", "233", "234", "235", "237")
DIALOG_FONT = ("MS Sans Serif", -11, 400)  # the dialog's 8 points at 96 dots per inch
CHECK_BOX = 20  # the box and the room before its text
LIST_MARGIN = 8  # a list's edges and the room around its text


def page_font(page):
    if page >= 5:
        return "courier", 8, 100
    return "Arial", 14 if page == 4 else 20, 700


def repaints(service, since, page):
    """The repaints of a page after the since-th drawn text: each is drawn into a memory
    context of its own and starts with the page's first text."""
    found, current, last_dc = [], None, None
    for dc, x, y, text in service.drawn_text_calls()[since:]:
        if dc != last_dc:
            current, last_dc = None, dc
        if (x, y) == FIRST_TEXT[page]:
            current = []
            found.append(current)
        if current is not None:
            current.append((x, y, text))
    return found


def settled_repaint(rig, service, page):
    """A whole repaint of the page drawn after it was chosen (the last may be half written)."""
    since = len(service.drawn_text_calls())
    return rig.wait_for(lambda: (lambda r: r[-2] if len(r) >= 3 else None)(repaints(service, since, page)),
                        timeout=30, what=f"page {page} repainted", interval=0.3)


def extents(rig, font, texts):
    face, height, weight = font
    args = [t.encode("cp1252").hex() or "20" for t in texts]
    status, out = probe(rig, "extents", face, height, weight, *args)
    assert status == 0, out
    return out["arrow"], [tuple(e) for e in out["extents"]]


def overlap(a, b):
    return min(a[2], b[2]) > max(a[0], b[0]) and min(a[3], b[3]) > max(a[1], b[1])


def page_problems(rig, state, page, drawn):
    """What keeps the page from reading cleanly: texts out of the page, over each other or
    over a control, and lists or check boxes too small for their texts."""
    width, height = state["tab_size"]
    inner = (BORDER, BORDER, width - BORDER, height - BORDER)
    shown = [(x, y, t.rstrip(" ")) for x, y, t in drawn if t.strip()]
    _, sizes = extents(rig, page_font(page), [t for _, _, t in shown])
    boxes = [((x, y, x + w, y + h), t) for (x, y, t), (w, h) in zip(shown, sizes)]
    tab_x, tab_y = state["controls"]["213"]["at"]
    controls = {}
    for ident, control in state["controls"].items():
        if control["visible"] and ident in PAGE_CONTROLS + BUTTONS:
            (x, y), (w, h) = control["at"], control["size"]
            controls[ident] = (x - tab_x, y - tab_y, x - tab_x + w, y - tab_y + h)
    problems = []
    for i, (box, text) in enumerate(boxes):
        if not (inner[0] <= box[0] and inner[1] <= box[1] and box[2] <= inner[2] and box[3] <= inner[3]):
            problems.append(f"{text!r} at {box} runs past the page's border {inner}")
        problems += [f"{text!r} at {box} overlaps {other!r} at {o}"
                     for o, other in boxes[i + 1:] if overlap(box, o)]
        problems += [f"{text!r} at {box} overlaps control {ident} at {rect}"
                     for ident, rect in controls.items() if overlap(box, rect)]
    on_page = {i: r for i, r in controls.items() if i in PAGE_CONTROLS}
    for ident, rect in on_page.items():
        if not (inner[0] <= rect[0] and inner[1] <= rect[1] and rect[2] <= inner[2] and rect[3] <= inner[3]):
            problems.append(f"control {ident} at {rect} sticks out of the page {inner}")
        problems += [f"control {ident} at {rect} overlaps control {other} at {o}"
                     for other, o in on_page.items() if other > ident and overlap(rect, o)]
        control = state["controls"][ident]
        texts = control.get("items") or [control["text"]]
        arrow, sizes = extents(rig, DIALOG_FONT, texts)
        room = rect[2] - rect[0] - (arrow + LIST_MARGIN if "items" in control else CHECK_BOX)
        problems += [f"control {ident} ({rect[2] - rect[0]} wide) cuts {t!r} ({w} wide)"
                     for t, (w, _) in zip(texts, sizes) if w > room]
    return problems


def check_every_page(rig, service, language, sensor):
    state = open_panel(rig, ID_STATUS)
    problems = {}
    for page, name in enumerate(PAGES):
        state = choose_page(rig, page) if page else state
        drawn = settled_repaint(rig, service, page)
        state = panel_state(rig)
        found = page_problems(rig, state, page, drawn)
        if found:
            problems[f"{language} {sensor} {name}"] = found
        Screen(rig).keep(f"panel-{language}-{sensor}-{page}-{name}.png")
    close_panel(rig)
    return problems


def set_language(rig, code):
    status, lines = client(rig, "set", "Zqstart.zqusb", "Language", str(code))
    assert status == 0, lines


def chosen_languages(names):
    unknown = set(names) - {language for _, language, _ in LANGUAGES}
    assert not unknown, f"no such shipped language: {sorted(unknown)}"
    return [entry for entry in LANGUAGES if not names or entry[1] in names]


CHOSEN = chosen_languages(sys.argv[1:])

with WineRig() as rig:
    install(rig, settings={"LockDisable": 0x82, "ShowExposure": 1, "ErrorEnable": 0},
            languages=[library for _, _, library in CHOSEN])
    assert rig.run("zqstart-sim.exe", "-RegServer") == 0
    service = sim_service.start(rig, "zqstart-sim.exe", env=DRAWN_TEXTS_ENV)
    wait_ready(rig)
    take_image(rig)  # the dose page then shows an image's figures

    problems = {}
    for sensor in ("ready", "no-sensor"):
        if sensor == "no-sensor":
            sim_service.add_to_script(rig, "unplug")
            rig.wait_for(lambda: shown_properties(rig).get("Status") == 300, timeout=60,
                         what="the service without its sensor")
        for code, language, _ in CHOSEN:
            set_language(rig, code)
            problems.update(check_every_page(rig, service, language, sensor))
    assert not problems, "\n".join(f"{where}:\n  " + "\n  ".join(found) for where, found in problems.items())
    quit_service(rig, service)
