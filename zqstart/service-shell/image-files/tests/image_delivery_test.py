"""Image files read into bitmaps under Wine as GetImage reads them: good TIFF and RAW1
files in both modes, and the files anyone may leave in the folder (other kinds, cut or
empty files, heads promising more than the file holds, a file still held open). After
every reading, the reader has no view of it left, and holds it no longer if it stays."""
import struct

from winerig import WineRig

PROBE = "image-delivery-probe.exe"
RESULT_OK, RESULT_NO_FILE, RESULT_NO_RESOURCE, RESULT_OPEN_FAILED = 0, 2, 3, 4


def tiff(width, height, bits, pixels):
    def entry(tag, value):
        return struct.pack("<HHIHH", tag, 3, 1, value, 0)
    head = b"II" + struct.pack("<HIH", 42, 8, 9)
    head += b"".join(entry(t, v) for t, v in [(277, 1), (280, 0), (281, 15 if bits == 16 else 255), (262, 1),
                                              (255, 1), (256, width), (257, height), (258, bits), (273, 122)])
    head += struct.pack("<I", 0)
    form = "<%dH" % len(pixels) if bits == 16 else "%dB" % len(pixels)
    return head + struct.pack(form, *pixels)


def raw1(width, height, bpp, pixels):
    form = "<%dH" % len(pixels) if bpp == 2 else "%dB" % len(pixels)
    return b"RAW1" + struct.pack("<IIB3x", width, height, bpp) + struct.pack(form, *pixels)


def expected_dib(width, height, rows, mode):
    """The bitmap by its rules, from rows of 8-bit values, top row first."""
    stride = (width + 3) // 4 * 4 if mode == 1 else width
    head = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, 0, 32258, 32258, 0, 0)
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if mode == 1 else b""
    body = b"".join(bytes(row) + bytes(stride - width) for row in reversed(rows))
    return head + palette + body


def main():
    with WineRig() as rig:
        rig.install(PROBE)
        work = rig.work

        def read(name, mode, box=None, held_by_another=False):
            """Reads the file as GetImage does; a box it shows is checked and answered."""
            out = work / "out.bin"
            if out.exists():
                out.unlink()
            probe = rig.start(PROBE, "read", name, str(mode), "out.bin")
            if box:
                shown = rig.wait_box(title=box[0], timeout=30)
                assert (shown["title"], shown["text"]) == box, shown
                rig.click(id=1, hwnd=shown["hwnd"])
            code = probe.wait(timeout=30)
            assert "views left 0" in probe.output(), (name, mode, probe.output())
            if (work / name).exists() and not held_by_another:
                assert "file free" in probe.output(), (name, mode, probe.output())
            return code, (out.read_bytes() if out.exists() else None)

        # 16-bit TIFF, width not a multiple of 4: padded rows in mode 1, plain in mode 2.
        w, h = 5, 3
        px16 = [(x * 700 + y * 100 + 0x34) & 0xFFF for y in range(h) for x in range(w)]
        rows8 = [[(v >> 4) & 0xFF for v in px16[y * w:(y + 1) * w]] for y in range(h)]
        (work / "KVL00001.TIF").write_bytes(tiff(w, h, 16, px16))
        for mode in (1, 2):
            code, dib = read("KVL00001.TIF", mode)
            assert code == RESULT_OK, (mode, code)
            assert dib == expected_dib(w, h, rows8, mode), (mode, dib[:64] if dib else None)

        # 8-bit RAW1: values unchanged.
        rows = [[200, 1, 2, 3], [4, 5, 6, 255]]
        (work / "KVL00002.RAW").write_bytes(raw1(4, 2, 1, rows[0] + rows[1]))
        code, dib = read("KVL00002.RAW", 1)
        assert code == RESULT_OK and dib == expected_dib(4, 2, rows, 1), code

        # What must be refused, whether the file stays, and the box shown first.
        mapping_failed = ("ERROR", "V820 getimg:CreateFileMapping error ")
        cases = [
            ("other kind is deleted", "KVL00003.TIF", b"BM" + bytes(200), RESULT_NO_FILE, False, None),
            ("cut TIFF is kept", "KVL00004.TIF", tiff(100, 100, 16, [1] * 10), RESULT_NO_FILE, True, None),
            ("empty file cannot be mapped, is kept", "KVL00005.TIF", b"", RESULT_NO_RESOURCE, True, mapping_failed),
            ("head cut inside is kept", "KVL00006.TIF", tiff(2, 2, 8, [1, 2, 3, 4])[:60], RESULT_NO_FILE, True,
             None),
            ("RAW1 promising 4 GB x 4 GB", "KVL00007.RAW", raw1(0xFFFFFFFF, 0xFFFFFFFF, 2, [7] * 8),
             RESULT_NO_FILE, True, None),
            ("RAW1 bitmap beyond any memory", "KVL00008.RAW", None, RESULT_NO_RESOURCE, True, None),
            ("RAW1 of width 0 and height 0xFFFFFFFF", "KVL00011.RAW", raw1(0, 0xFFFFFFFF, 1, [7] * 8),
             RESULT_NO_FILE, True, None),
        ]
        for what, name, data, want, kept, box in cases:
            path = work / name
            if data is None:  # a sparse file: the head says 40000 x 40000, and the file is that long
                with open(path, "wb") as f:
                    f.write(raw1(40000, 40000, 1, []))
                    f.truncate(16 + 40000 * 40000)
                want = RESULT_NO_RESOURCE
            else:
                path.write_bytes(data)
            code, dib = read(name, 2, box)
            assert code == want, (what, code)
            assert dib is None, what
            assert path.exists() == kept, what
            if path.exists():
                path.unlink()

        # A file that its writer still holds open unshared is not deleted.
        (work / "KVL00009.TIF").write_bytes(tiff(w, h, 16, px16))
        holder = rig.start(PROBE, "hold", "KVL00009.TIF", "4000")
        rig.wait_for(lambda: "held" in holder.output(), timeout=10, what="file held")
        code, _ = read("KVL00009.TIF", 1, held_by_another=True)
        assert code == RESULT_OPEN_FAILED, code
        assert (work / "KVL00009.TIF").exists()
        assert holder.wait(timeout=20) == 0

        # A file that cannot be opened for another reason (it is gone) gives 4 as well.
        code, _ = read("KVL00010.TIF", 1)
        assert code == RESULT_OPEN_FAILED, code
        print("image delivery files: ok")


if __name__ == "__main__":
    main()
