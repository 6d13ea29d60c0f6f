"""The built deliverable holds no instruction its CPU baseline lacks, found in its disassembly.

    check_instructions.py user FILE     no MMX, SSE or later vector instruction (x87 allowed)
    check_instructions.py kernel FILE   general registers only: no x87, MMX, SSE, nor CMOV
                                        (a Pentium lacks it; a 32-bit kernel saves no
                                        floating-point or vector state for a driver)

Lists each instruction found outside the baseline with the routine that holds it."""
import re
import subprocess
import sys

# Tables the toolchain places in the code section: data, never executed.
DATA_IN_CODE = (".gcc_except_table", "__CTOR_LIST__", "__DTOR_LIST__")

VECTOR_REGISTER = re.compile(r"%(x|y|z)?mm\d")
VECTOR_MNEMONICS = {"emms", "femms", "ldmxcsr", "stmxcsr", "sfence", "lfence", "mfence", "movnti",
                    "clflush", "maskmovq", "fxsave", "fxrstor", "xsave", "xrstor"}


def kinds_of(mnemonic, operands):
    kinds = []
    # fisttp looks like x87 but came with SSE3.
    if (VECTOR_REGISTER.search(operands) or mnemonic in VECTOR_MNEMONICS
            or mnemonic.startswith(("prefetch", "fisttp"))):
        kinds.append("mmx/sse")
    if mnemonic.startswith("f") and "mmx/sse" not in kinds or mnemonic == "wait":
        kinds.append("x87")
    if mnemonic.startswith("cmov"):
        kinds.append("cmov")
    return kinds


def findings(path, forbidden):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn", path],
                          check=True, capture_output=True, text=True).stdout
    routine, found, instructions = None, [], 0
    for line in dump.splitlines():
        label = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if label:
            routine = label.group(1)
            continue
        insn = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not insn or routine is None or routine.startswith(DATA_IN_CODE):
            continue
        instructions += 1
        address, mnemonic, operands = insn.groups()
        for kind in kinds_of(mnemonic, operands):
            if kind in forbidden:
                found.append(f"{kind}: {routine} {address}: {mnemonic} {operands}".rstrip())
    return instructions, found


def main():
    baseline, path = sys.argv[1], sys.argv[2]
    forbidden = {"user": {"mmx/sse"}, "kernel": {"mmx/sse", "x87", "cmov"}}[baseline]
    instructions, found = findings(path, forbidden)
    assert instructions > 0, f"no code found in {path}"
    shown = "\n".join(found[:40])
    assert not found, f"{len(found)} instructions outside the {baseline} baseline in {path}:\n{shown}"
    print(f"{path}: {instructions} instructions, none outside the {baseline} baseline")


if __name__ == "__main__":
    main()
