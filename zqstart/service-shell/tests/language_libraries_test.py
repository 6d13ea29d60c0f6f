"""Language libraries: loaded by code from the configuration folder as data, texts and
menu switch with the language, the service's own menu when a library has none, missing
and damaged libraries refused with the "V999" box, the language list, and texts read
while another thread switches the library."""
import os

import langprobe
from winerig import WineRig

MESSAGE_IDS = (256, 257, 259, 512, 514, 768, 1024, 1025, 1280)
LANGUAGE_NAME_IDS = tuple(range(1140, 1152)) + (1161,)
# Every id the service reads: messages, panel pages, tabs, lists, tooltips, language
# names, the Close question, the watchdog question and the dose word.
ALL_IDS = (MESSAGE_IDS + (1100, 1101, 1102, 1103, 1104, 1105, 1106, 1108, 1109, 1110, 1112,
                          1137, 1155, 1156, 1157, 1158, 1160, 1113, 1115, 1117, 1118, 1119,
                          1120, 1121, 1127, 1128, 1129, 1130, 1122, 1123, 1124, 1125, 1126,
                          1139, 1164, 1132, 1133, 1134, 1135, 1136, 1165)
           + LANGUAGE_NAME_IDS + (1152, 1162, 1163))
MENU_IDS = [0x8003, 0x8000, 0x8001, 0x8002, 0x8006]
OWN_MENU = ["&Information", "&Status", "Configure", "&Test", "Close"]
CAPTION = "Morvek Kelvane USB"


def loads(output):
    """The "strings" output as [(code, result, loaded code, {id: text}, [(id, item)])]."""
    result = []
    for line in output:
        kind, _, rest = line.partition(" ")
        if kind == "load":
            code, outcome, loaded = rest.split()
            result.append((int(code, 0), int(outcome), int(loaded), {}, []))
        elif kind == "text":
            string_id, count, text = (rest.split(" ", 2) + [""])[:3]
            assert int(count) == len(text), line
            result[-1][3][int(string_id)] = text
        elif kind == "menu":
            item_id, text = rest.split(" ", 1)
            result[-1][4].append((int(item_id), text))
    return result


def expect_texts(texts, ids=ALL_IDS, **exact):
    """Each text of ids is there and carries its own id; exact texts as given (t<id>=)."""
    assert sorted(texts) == sorted(ALL_IDS), sorted(texts)
    for string_id in ids:
        assert texts[string_id].endswith(f"[{string_id}]"), (string_id, texts[string_id])
    for name, text in exact.items():
        assert texts[int(name[1:])] == text, (name, texts[int(name[1:])])


with WineRig() as rig:
    langprobe.install(rig)
    config = langprobe.config_folder(rig, r"C:\kvlcfg", *langprobe.FIXTURES)

    # Switching: English, French, German (no menu: the service's own), English again;
    # the same code twice changes nothing; a code in no row without its library fails.
    out = loads(langprobe.run(rig, "strings", config, 0, 0x1033, 0x1036, 0x1036, 0x1030,
                              0x1033, 0x0409, 0x0409))
    english, french, french_again, german, english_again, unknown, unknown_again = out
    assert [o[:3] for o in out] == [(0x1033, 1, 0x1033), (0x1036, 1, 0x1036),
                                    (0x1036, 1, 0x1036), (0x1030, 1, 0x1030),
                                    (0x1033, 1, 0x1033), (0x0409, 0, 0x0409),
                                    (0x0409, 0, 0x0409)], out
    expect_texts(english[3], t514="Images are waiting@ [514]@Unread images wait in the image folder. [514]",
                 t1142="English [1142]", t1143="French [1143]")
    assert english[4] == [(i, t + " [EN]") for i, t in zip(MENU_IDS, OWN_MENU)], english[4]
    expect_texts(french[3], t1142="Anglais [1142]", t1143="Fran\xe7ais [1143]")
    assert [i for i, _ in french[4]] == MENU_IDS and french[4][1][1] == "\xc9&tat [FR]", french[4]
    assert french_again[3:] == french[3:]
    expect_texts(german[3], MESSAGE_IDS + LANGUAGE_NAME_IDS, t1143="Franz\xf6sisch [1143]",
                 t1100="", t1152="")
    assert german[4] == list(zip(MENU_IDS, OWN_MENU)), german[4]
    assert english_again[3:] == english[3:]
    assert set(unknown[3].values()) == {""} and unknown[4] == list(zip(MENU_IDS, OWN_MENU))

    # A code in no row loads "kvllang.dll" from the configuration folder only: one lying
    # in the current folder (on the library search path) is never loaded.
    rig.install("lang/kvlfrenc.dll")
    os.rename(rig.work / "kvlfrenc.dll", rig.work / "kvllang.dll")
    assert loads(langprobe.run(rig, "strings", config, 0, 0x0409))[0][1] == 0
    fallback = langprobe.config_folder(rig, r"C:\fallback", "kvlfrenc.dll",
                                       names={"kvlfrenc.dll": "kvllang.dll"})
    out = loads(langprobe.run(rig, "strings", fallback, 0, 0x0409))
    assert out[0][1] == 1 and out[0][3][1142] == "Anglais [1142]", out

    # Damaged libraries are refused without a crash: random bytes, a cut-off library, a
    # text file; the service's own menu stands in.
    damaged = rig.host_path(config)
    (damaged / "kvlczech.dll").write_bytes(os.urandom(6000))
    english_bytes = (damaged / "kvlengls.dll").read_bytes()
    (damaged / "kvlitaly.dll").write_bytes(english_bytes[:len(english_bytes) - 700])
    (damaged / "kvlgreek.dll").write_bytes(b"MZ not a library\r\n" * 50)
    out = loads(langprobe.run(rig, "strings", config, 0, 0x1029, 0x1040, 0x1031))
    for code, result, _, texts, menu in out:
        assert result == 0 and set(texts.values()) == {""}, (code, texts)
        assert menu == list(zip(MENU_IDS, OWN_MENU)), (code, menu)

    # The box names the path and the code; any ErrorEnable bit shows it, 0 does not.
    for error_enable, code, library in ((1, 0x1040, "kvlitaly.dll"), (2, 0x1044, "kvlnorwg.dll")):
        probe = langprobe.start(rig, "strings", config, error_enable, code)
        box = rig.wait_box(CAPTION)
        expected = f"V999 : Language dll error : \n {config}{library}  \n code ({code:x}) "
        assert box["text"].replace("\r\n", "\n") == expected, (box, expected)
        rig.answer_box("OK", title=CAPTION)
        assert probe.wait() == 0
    too_long = "C:\\" + "d" * 250 + "\\"
    probe = langprobe.start(rig, "strings", too_long, 1, 0x1033)
    box = rig.wait_box(CAPTION)
    assert box["text"].replace("\r\n", "\n") == \
        f"V999 : Language dll error : \n {too_long}  \n code (1033) ", box
    rig.answer_box("OK", title=CAPTION)
    assert probe.wait() == 0

    # The language list: the libraries of the start-up folder, named by the loaded library
    # or by the built-in labels; a filled list is good for one selection.
    two = langprobe.config_folder(rig, r"C:\two", "kvlengls.dll", "kvlfrenc.dll")
    out = langprobe.run(rig, "combo", two, two, 0x1033, 1, 1)
    assert out == ["position 0 count 2", "entry 0 English [1142]", "entry 1 French [1143]",
                   "select 1 1 4150", "select 1 0 4150"], out
    out = langprobe.run(rig, "combo", two, config, 0xFFFF, 0)
    assert out == ["position -1 count 2", "entry 0 English", "entry 1 Fran\xe7ais",
                   "select 0 1 4147"], out
    empty = langprobe.config_folder(rig, r"C:\empty")
    assert langprobe.run(rig, "combo", empty, config, 0x1033) == ["position -1 count 0"]

    # A tooltip on a control keeps its own copy of the text.
    assert langprobe.run(rig, "tooltip", "Language of the texts [1132]") == \
        ["tooltip 1 control subclass topmost Language of the texts [1132]"]

    # Texts and menus read on a thread while the main thread switches the library.
    assert langprobe.run(rig, "race", config, 3000, timeout=120) == ["race 3000 read"]

print("language libraries test passed")
