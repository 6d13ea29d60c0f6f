"""Image file naming over a real folder: new numbers after the highest, delivery in number
order past gaps, raw files, stray and look-alike names that neither stop delivery nor
share a number, and the folder made when missing or refused when unusable or unreadable."""
import langprobe
from winerig import WineRig

FIRST, LAST, NEW, NEXT, PEEK, RAW = 1, 2, 3, 4, 5, 0x100


def naming(rig, folder, *modes):
    """[(found, cursor, path)] of MakeImagePath calls in one service life."""
    out = langprobe.run(rig, "naming", folder, *modes)
    result = []
    for line in out:
        _, _, found, cursor, *path = line.split(" ", 4)
        result.append((int(found), int(cursor), path[0] if path else ""))
    return result


def touch(folder, *names):
    folder.mkdir(parents=True, exist_ok=True)
    for name in names:
        (folder / name).write_bytes(b"x")


with WineRig() as rig:
    langprobe.install(rig)
    images = rig.host_path(r"C:\kvltemp")
    touch(images, "KVL00003.TIF", "KVL00004.TIF", "kvl00007.tif", "KVL00008.RAW",
          # look-alikes and strays: none is an image, none may stop delivery
          "kvl-1.tif", "KVL99999999999.TIF", "KVL0005.TIF", "KVL00005.tiff", "KVL00006.tifx",
          "KVL00009.rawdata", "kvlnotes.txt",
          # another file of a number raises the highest number only
          "KVL00011.his",
          *(f"scan{n:05d}.dat" for n in range(3000)))
    folder = "C:\\kvltemp\\"  # the default form, with its final backslash
    calls = naming(rig, folder, PEEK, NEXT, NEXT, PEEK, NEXT, NEXT | RAW, NEXT, PEEK,
                   FIRST, LAST, NEW, NEW | RAW)
    base = "C:\\kvltemp\\\\"
    assert calls == [
        (1, 3, base + "KVL00003.TIF"),
        (1, 4, base + "KVL00003.TIF"),
        (1, 5, base + "KVL00004.TIF"),
        (1, 7, base + "KVL00007.TIF"),  # 5 and 6 skipped
        (1, 8, base + "KVL00007.TIF"),
        (1, 9, base + "KVL00008.raw"),
        (0, 13, ""),                     # 9 to 11 hold no image; past the highest
        (0, 12, ""),
        (1, 12, base + "KVL00003.TIF"),
        (0, 12, ""),                     # the highest number is the histogram file's
        (1, 12, base + "KVL00012.TIF"),
        (1, 12, base + "KVL00012.raw"),
    ], calls

    # A new image written under the new name is delivered next; a new service life
    # delivers from the lowest number again.
    touch(images, "KVL00012.TIF")
    calls = naming(rig, folder, NEXT, NEW)
    assert calls == [(1, 4, base + "KVL00003.TIF"), (1, 4, base + "KVL00013.TIF")], calls

    # Numbers of six digits and more.
    big = rig.host_path(r"C:\big")
    touch(big, "KVL99999.TIF", "KVL100000.RAW")
    assert naming(rig, r"C:\big", NEXT, NEXT, NEW) == [
        (1, 100000, r"C:\big\KVL99999.TIF"), (1, 100001, r"C:\big\KVL100000.RAW"),
        (1, 100001, r"C:\big\KVL100001.TIF")]

    # A missing folder is made; an empty one gives number 0 and nothing to deliver.
    assert naming(rig, r"C:\fresh", PEEK, NEW) == [(0, -1, ""), (1, -1, r"C:\fresh\KVL00000.TIF")]
    assert rig.host_path(r"C:\fresh").is_dir()

    # A read-only folder is used; a file in place of the folder, a folder that cannot be
    # made and a path too long for 260 bytes give nothing.
    touch(rig.host_path(r"C:\locked"), "KVL00001.TIF")
    rig.wine("attrib", "+r", r"C:\locked")
    assert naming(rig, r"C:\locked", PEEK) == [(1, 1, r"C:\locked\KVL00001.TIF")]
    rig.host_path(r"C:\plain.txt").write_bytes(b"x")
    assert naming(rig, r"C:\plain.txt", NEW, PEEK) == [(0, -1, ""), (0, -1, "")]
    assert naming(rig, r"C:\no\such\parent", NEW) == [(0, -1, "")]
    # A folder that is found but cannot be listed (a final blank: the attribute query drops
    # it, the listing does not) fails the naming rather than taking the folder as empty and
    # numbering from 0 beside its images.
    touch(rig.host_path(r"C:\listed"), "KVL00003.TIF")
    assert naming(rig, "C:\\listed ", PEEK, NEW) == [(0, -1, ""), (0, -1, "")]
    deep = "C:\\" + "d" * 240
    touch(rig.host_path(deep), "KVL00001.TIF")
    assert naming(rig, deep, PEEK, NEW) == [(1, 1, deep + r"\KVL00001.TIF"),
                                             (1, 1, deep + r"\KVL00002.TIF")]
    deeper = "C:\\" + "d" * 245
    touch(rig.host_path(deeper), "KVL00001.TIF")
    calls = naming(rig, deeper, PEEK, NEW)
    assert [c[0::2] for c in calls] == [(0, ""), (0, "")], calls

print("image naming test passed")
