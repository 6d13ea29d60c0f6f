"""The built zqusbdrv.sys imports nothing beyond the routines that Windows 2000 provides."""
import pathlib
import subprocess
import sys

allowed_file, driver = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
allowed = {line.split("#")[0].strip().lower() for line in allowed_file.read_text().splitlines()}
allowed.discard("")
dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(driver)], check=True, capture_output=True, text=True).stdout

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
outside = sorted(set(imports) - allowed)
print("\n".join(sorted(imports)))
assert not outside, f"imports outside the Windows 2000 allow-list: {outside}"
