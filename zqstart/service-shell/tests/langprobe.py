"""Runs langprobe.exe (the language, message and naming modules outside the service) in a
rig and reads its result lines."""
import shutil

from winerig import SOURCE_DIR, built_file

FIXTURE_SOURCES = SOURCE_DIR / "tests" / "language-libraries"

OUT = r"C:\zqtest\langprobe.txt"
FIXTURES = ("kvlengls.dll", "kvlfrenc.dll", "kvlgermn.dll")


def install(rig):
    rig.install("langprobe.exe")


def config_folder(rig, win_folder, *libraries, names=None):
    """Makes a configuration folder holding the named fixtures (each under its own name,
    or under the name that `names` maps it to); returns its Windows path with a final
    backslash, as the service keeps it."""
    folder = rig.host_path(win_folder)
    folder.mkdir(parents=True, exist_ok=True)
    for library in libraries:
        target = (names or {}).get(library, library)
        shutil.copy2(built_file("lang/" + library), folder / target)
    return win_folder.rstrip("\\") + "\\"


def start(rig, *args):
    return rig.start("langprobe.exe", OUT, *map(str, args))


def lines(rig):
    return rig.read_file(OUT, binary=True).decode("cp1252").splitlines()


def run(rig, *args, timeout=30):
    assert rig.run("langprobe.exe", OUT, *map(str, args), timeout=timeout) == 0, args
    return lines(rig)


def fixture_texts(library):
    """{id: text} of a fixture's string table, read from its .rc file."""
    import re
    source = (FIXTURE_SOURCES / (library[:-4] + ".rc")).read_text(encoding="ascii")
    texts = {}
    for match in re.finditer(r'^\s*(\d+), "(.*)"\s*$', source, re.M):
        texts[int(match.group(1))] = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)),
                                            match.group(2))
    return texts


def message_lines(text):
    """The upper and lower line that a coded message of this library text shows."""
    pieces = text.split("@")
    return "".join(pieces[:2]), (pieces[2] if len(pieces) > 2 else "")
