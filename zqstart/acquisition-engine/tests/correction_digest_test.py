"""The correction gives the same bits in every build: the digests that correction_digest
prints for each image and option set equal those kept in correction_digests.txt. With a
path argument it runs that native program; without, the Windows one under Wine."""
import pathlib
import subprocess
import sys

KEPT = pathlib.Path(__file__).with_name("correction_digests.txt")


def printed_by_native(program):
    return subprocess.run([program], check=True, capture_output=True, text=True, timeout=240).stdout


def printed_under_wine():
    from winerig import WineRig
    with WineRig() as rig:
        rig.install("correction-digest.exe")
        process = rig.start("correction-digest.exe")
        assert process.wait(timeout=240) == 0
        return process.output()


def main():
    printed = printed_by_native(sys.argv[1]) if len(sys.argv) > 1 else printed_under_wine()
    got = [line.strip() for line in printed.splitlines() if line.strip()]
    want = [line.strip() for line in KEPT.read_text().splitlines() if line.strip() and not line.startswith("#")]
    differing = [(w, g) for w, g in zip(want, got) if w != g]
    assert len(got) == len(want) and not differing, \
        f"{len(got)} cases printed, {len(want)} kept; differing (kept, printed): {differing}"
    print(f"correction digests: {len(got)} cases as kept")


if __name__ == "__main__":
    main()
