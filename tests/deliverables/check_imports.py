"""The built deliverable imports nothing beyond the functions its systems provide.

    check_imports.py [--allowed LIST]... [--looked-up NAME]... FILE

Every import ("module!name", any case) must be on each allowed list (a program for Windows 98,
Me and 2000 is held to the lists of both). Each looked-up name is a function the program may
only reach at run time: it must not be imported, and its name must be in the file, for
GetProcAddress."""
import argparse
import pathlib
import subprocess


def read_list(path):
    names = {line.split("#")[0].strip().lower() for line in pathlib.Path(path).read_text().splitlines()}
    names.discard("")
    return names


def imports_of(path):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(path)], check=True, capture_output=True,
                          text=True).stdout
    imports, dll = [], None
    for line in dump.splitlines():
        words = line.split()
        if line.strip().startswith("DLL Name:"):
            dll = words[-1].lower()
        elif not words:
            dll = None
        elif dll and len(words) >= 3 and words[1].isdigit():
            imports.append(f"{dll}!{words[2]}".lower())
    assert imports, "no imports found in " + dump
    return imports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--allowed", action="append", default=[])
    parser.add_argument("--looked-up", action="append", default=[])
    parser.add_argument("file")
    args = parser.parse_args()
    imports = imports_of(args.file)
    print("\n".join(sorted(imports)))
    for allowed in args.allowed:
        outside = sorted(set(imports) - read_list(allowed))
        assert not outside, f"imports outside {pathlib.Path(allowed).name}: {outside}"
    contents = pathlib.Path(args.file).read_bytes()
    imported_names = {name.split("!")[1] for name in imports}
    for name in args.looked_up:
        assert name.lower() not in imported_names, f"{name} is imported, but may only be looked up at run time"
        assert b"\0" + name.encode() + b"\0" in contents, f"{name} is not looked up by name in {args.file}"


if __name__ == "__main__":
    main()
