"""Each shipped language library as the service reads it, loaded by its language code from
a configuration folder holding what build/dist ships: every text the service asks for is
there and fits the buffer it is read into, each coded message has its three pieces, the
tray menu carries its five commands in order, and the language list shows every shipped
language."""
import json
import os
import re
import shutil
import sys

from winerig import WineRig

sys.path.insert(0, os.path.join(os.environ["ZQ_SOURCE_DIR"], "zqstart", "service-shell", "tests"))
import langprobe  # noqa: E402

# The shipped libraries by language code, in the order of the service's language table,
# with the id of each language's own name.
SHIPPED = {0x1043: ("kvldutch.dll", 1141), 0x1034: ("kvlespnl.dll", 1150),
           0x1033: ("kvlengls.dll", 1142), 0x1036: ("kvlfrenc.dll", 1143),
           0x1030: ("kvlgermn.dll", 1144), 0x1040: ("kvlitaly.dll", 1146),
           0x2070: ("kvlportg.dll", 1149)}

# The service's buffer for each id: a text may hold at most size - 1 characters.
MESSAGES = {256: 100, 257: 101, 259: 103, 512: 200, 514: 202, 768: 300, 1024: 400, 1025: 401,
            1280: 500}  # id: the Status number the message stands for
SIZES = {
    **{i: 250 for i in MESSAGES},
    **{i: 200 for i in (1100, 1101, 1102, 1103, 1104, 1105, 1106, 1108, 1109, 1110, 1112, 1137,
                        1155, 1156, 1157, 1158, 1160)},                  # status page
    **{i: 200 for i in (1113, 1115, 1117, 1118, 1119, 1120, 1121)},     # information page
    **{i: 200 for i in (1127, 1128, 1129, 1130)},                       # configuration page
    **{i: 256 for i in (1122, 1123, 1124)},                             # tabs
    **{i: 200 for i in (1125, 1126, 1139, 1164, 1132, 1133, 1134, 1135, 1136, 1165)},
    **{i: 260 for i in (*range(1140, 1152), 1161)},                     # language names
    1152: 260, 1162: 300, 1163: 200,
}
MESSAGE_LINE = 252  # the service keeps each line of a message in 252 bytes
TRAY_COMMANDS = [0x8003, 0x8000, 0x8001, 0x8002, 0x8006]  # Information, Status, Configure, Test, Close


def loaded_texts(rig, config, codes):
    """{code: ({id: text}, [(menu id, text)])} of each code, loaded from the configuration
    folder by the service's own language module."""
    out, current = {}, None
    for line in langprobe.run(rig, "strings", config, 0, *codes):
        kind, _, rest = line.partition(" ")
        if kind == "load":
            code, result, _ = rest.split()
            assert result == "1", f"{code} did not load: {line}"
            current = out.setdefault(int(code, 0), ({}, []))
        elif kind == "text":
            ident, count, text = (rest.split(" ", 2) + [""])[:3]
            text = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)
            assert int(count) == len(text), line
            if text:
                current[0][int(ident)] = text
        elif kind == "menu":
            ident, text = rest.split(" ", 1)
            current[1].append((int(ident), text))
    return out


def library_problems(texts, menu):
    problems = []
    missing = sorted(set(SIZES) - set(texts))
    if missing:
        problems.append(f"missing ids {missing}")
    for ident, text in texts.items():
        if len(text) > SIZES[ident] - 1:
            problems.append(f"{ident}: {len(text)} characters, its buffer holds {SIZES[ident] - 1}")
    for ident, status in MESSAGES.items():
        pieces = texts.get(ident, "").split("@")
        if len(pieces) != 3 or not all(p.strip() for p in pieces):
            problems.append(f"{ident}: pieces {pieces}, wanted three non-empty ones")
            continue
        if str(status) not in pieces[0]:
            problems.append(f"{ident}: first piece {pieces[0]!r} does not name {status}")
        if max(len(pieces[0] + pieces[1]), len(pieces[2])) > MESSAGE_LINE - 1:
            problems.append(f"{ident}: a line longer than {MESSAGE_LINE - 1} characters")
    if [i for i, _ in menu] != TRAY_COMMANDS or not all(t.replace("&", "").strip() for _, t in menu):
        problems.append(f"menu 205: {menu}")
    return problems


with WineRig() as rig:
    langprobe.install(rig)
    dist = os.environ["ZQ_DIST_DIR"]
    folder = rig.host_path(r"C:\kvlcfg")
    folder.mkdir(parents=True)
    for name, _ in SHIPPED.values():
        assert os.path.exists(os.path.join(dist, name)), f"{name} is not in {dist}"
        shutil.copy2(os.path.join(dist, name), folder / name)
    config = "C:\\kvlcfg\\"

    failures = {}
    for code, (texts, menu) in loaded_texts(rig, config, list(SHIPPED)).items():
        problems = library_problems(texts, menu)
        if problems:
            failures[SHIPPED[code][0]] = problems
    assert not failures, json.dumps(failures, indent=1, ensure_ascii=False)

    # The list shows every shipped language, named in the loaded language.
    for code, (name, _) in SHIPPED.items():
        texts = loaded_texts(rig, config, [code])[code][0]
        out = langprobe.run(rig, "combo", config, config, code)
        entries = [line.split(" ", 2)[2] for line in out if line.startswith("entry ")]
        assert entries == [texts[label] for _, label in SHIPPED.values()], (name, entries)
        assert out[0] == f"position {list(SHIPPED).index(code)} count {len(SHIPPED)}", (name, out)
    print("checked", ", ".join(name for name, _ in SHIPPED.values()))
