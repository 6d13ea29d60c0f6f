"""GetImage against what clients and strangers leave behind, under Wine through IDispatch as
script clients call it: Data passed by value, as a reference to a number or not at all; files
in FinalLocation whose heads claim pixels they do not hold, cut, empty, of another kind, or
held open by their writer. A refusal answers at once and is given once: the next call goes
on with the next file, while a refused file that is kept stays in the folder; a call refused
before any file is touched leaves that file next. A good image after each row comes as it
always did."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "acquisition-engine", "tests"))

from engine_rig import engine_rig  # noqa: E402
from hostile_rig import IMAGES, automation_service, get_image as call  # noqa: E402

TYPE_MISMATCH = "0x80020005"
PROBE = "image-delivery-probe.exe"
OK, NO_FILE, NO_RESOURCE, OPEN_FAILED = "0", "2", "3", "4"


def raw1(width, height, bpp, pixel_bytes):
    return b"RAW1" + struct.pack("<IIB3x", width, height, bpp) + bytes([0x80]) * pixel_bytes


def tiff8(width, height):
    """The service's fixed 8-bit TIFF layout, pixels rising along each row."""
    def entry(tag, value):
        return struct.pack("<HHIHH", tag, 3, 1, value, 0)
    head = b"II" + struct.pack("<HIH", 42, 8, 9)
    head += b"".join(entry(t, v) for t, v in [(277, 1), (280, 0), (281, 255), (262, 1), (255, 1),
                                              (256, width), (257, height), (258, 8), (273, 122)])
    return head + struct.pack("<I", 0) + bytes(x % 256 for _ in range(height) for x in range(width))


GOOD = tiff8(40, 30)
GOOD_BYTES = str(40 * 30 + 40)  # mode 2: no palette, no padding

# (row, file it puts at the next number, how Data is passed, mode, what the first call gives
# (hr, result), whether the file stays, a box the call shows first)
ROWS = [
    ("a good image", GOOD, "ref", 2, ("0x00000000", OK), True, None),
    ("Data by value", GOOD, "value", 2, (TYPE_MISMATCH, None), True, None),
    ("Data a reference to a number", GOOD, "refi4", 1, (TYPE_MISMATCH, None), True, None),
    ("Data left out", GOOD, "missing", 2, (TYPE_MISMATCH, None), True, None),
    ("path only, Data by value", GOOD, "value", 0, ("0x00000000", OK), True, None),
    ("RAW1 of width 0 and height 0xFFFFFFFF", raw1(0, 0xFFFFFFFF, 1, 64), "ref", 2,
     ("0x00000000", NO_FILE), True, None),
    ("RAW1 of width 0 and height 100,000,000", raw1(0, 100000000, 2, 64), "ref", 1,
     ("0x00000000", NO_FILE), True, None),
    ("RAW1 promising more rows than it holds", raw1(100, 100000000, 1, 100), "ref", 2,
     ("0x00000000", NO_FILE), True, None),
    ("cut TIFF", GOOD[:500], "ref", 2, ("0x00000000", NO_FILE), True, None),
    ("empty file", b"", "ref", 2, ("0x00000000", NO_RESOURCE), True,
     ("ERROR", "V820 getimg:CreateFileMapping error ")),
    ("a file of another kind", b"BM" + bytes(300), "ref", 2, ("0x00000000", NO_FILE), False, None),
    ("a file held open by its writer", GOOD, "ref", 2, ("0x00000000", OPEN_FAILED), True, None),
]


def main():
    with engine_rig() as rig:
        e = automation_service(rig, extra=(PROBE,))
        folder = rig.work / "images"
        e.start()
        e.wait_ready()
        number = 0
        for name, data, how, mode, (hr, result), stays, box in ROWS:
            print("row:", name, flush=True)
            path = folder / f"KVL{number:05d}.TIF"
            good_after = folder / f"KVL{number + 1:05d}.TIF"
            path.write_bytes(data)
            good_after.write_bytes(GOOD)
            win_path = rf"{IMAGES}\{path.name}"
            holder = None
            if name.endswith("held open by its writer"):
                holder = rig.start(PROBE, "hold", win_path, "60000")
                rig.wait_for(lambda: "held" in holder.output(), timeout=20, what="file held")

            got = call(rig, mode, how, box)
            assert got["hr"] == hr and got.get("result") == result, (name, got)
            assert got["number"] == "7", (name, got)  # a number passed for Data is never written
            if result is not None:
                assert got["path"] == win_path, (name, got)
            if result == OK and mode in (1, 2):
                assert got["bytes"] == GOOD_BYTES and got["height"] == "30", (name, got)
            else:
                assert "bytes" not in got, (name, got)
            assert path.exists() == stays, name

            if result is None:
                # Refused before any file was touched: the same file is still the next one.
                again = call(rig, 2, "ref")
                assert (again["result"], again["path"], again["bytes"]) == (OK, win_path, GOOD_BYTES), \
                    (name, again)
            if holder:
                holder.kill(0)
            # The next image is handed out as ever, and then nothing is left to give; a
            # refused file that is kept stays where it is.
            nxt = call(rig, 2, "ref")
            assert (nxt["result"], nxt["path"], nxt["bytes"]) == (OK, rf"{IMAGES}\{good_after.name}", GOOD_BYTES), \
                (name, nxt)
            assert call(rig, 2, "ref")["result"] == "1", name
            assert path.exists() == stays, name
            number += 2
        assert e.service.running()
        e.quit()
        print("hostile client: ok")


if __name__ == "__main__":
    main()
