"""The service's diagnostic files of one image under Wine: standard resolution with the
stage images and histogram files (LockDisable 0x4), the transfer lines (0x8) and the poll's
lines (0x10) of the status log and an 8-bit TIFF; then a RAW file with the 16-bit copy (0x40)
and the sensor map read after it into the map log (0x2)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

import image_road  # noqa: E402
from service_rig import SETTINGS_KEY, install_service  # noqa: E402
import sim_service  # noqa: E402
from winerig import WineRig  # noqa: E402

SERVICE = "zqstart-sim.exe"


def take_image(lock_disable, image_type, high_resolution, viewer_window=False):
    """With `viewer_window`, a window titled as the test program is open: the imaging
    application is then not started, and its values are not written."""
    with WineRig(env=sim_service.SIM_ENV) as rig:
        install_service(rig)
        rig.install(SERVICE)
        image_road.prepare(rig)
        assert rig.run(SERVICE, "-RegServer") == 0
        settings = rf"{SETTINGS_KEY}\Settings"
        rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", r"C:\zqtest\images")
        rig.reg_add(settings, "ImageType", str(image_type), kind="REG_DWORD")
        rig.reg_add(settings, "LockDisable", str(lock_disable), kind="REG_DWORD")
        rig.reg_add(settings, "AcquisitionType", "1" if high_resolution else "0", kind="REG_DWORD")
        image_road.use_viewer_standin(rig, rf"{SETTINGS_KEY}\Location")
        if viewer_window:
            rig.start(image_road.VIEWER_STANDIN, "--title", "WKvlTest")
            rig.wait_window(title="WKvlTest", timeout=30)
        service = sim_service.start(rig, SERVICE, timeout=30)
        image_road.expose_when_ready(rig)
        folder = rig.work / "images"
        image_road.wait_image_file(rig, folder)
        assert image_road.fetch(rig, mode=0).get("result") == "0"  # the transfer has ended
        started = image_road.viewer_settings(rig) != (None, None)
        assert started != viewer_window, image_road.viewer_settings(rig)
        files = {p.name.upper(): p.read_bytes() for p in folder.iterdir()}
        status_log = (rig.work.parent / "status.log")
        log = status_log.read_bytes().decode("latin-1") if status_log.exists() else ""
        if lock_disable & 0x2:
            # The poll reads the sensor map after the image and appends one block to the map log.
            map_log = rig.work.parent / "map.log"
            rig.wait_for(lambda: map_log.exists() and map_log.read_bytes().count(b"\r\n") >= 252,
                         timeout=60, what="one whole block in the map log")
            log = map_log.read_bytes().decode("latin-1")
        copies = sorted(p.name for p in (rig.work.parent / "kvltemp16").glob("*")) \
            if (rig.work.parent / "kvltemp16").exists() else []
        sim_service.quit(rig, service, timeout=60)
        return files, log, copies


def main():
    # Stage images A, B, C (16-bit) with their histograms, then the 8-bit image and its own.
    files, log, _ = take_image(0x4 | 0x8 | 0x10, 3, high_resolution=False, viewer_window=True)
    want = [f"KVL0000{n}.{ext}" for n in range(4) for ext in ("HIS", "TIF")]
    assert sorted(files) == want, sorted(files)
    assert "fam= 5 risx = 518  risy = 550 black = 36,0 \r\n" in log, log
    assert "Hist min = " in log, log
    # The poll's lines (0x10): its start, then one line per change of the status words;
    # written in text mode, each line ends in the bytes 0D 0A 0D.
    assert log.startswith("--------------------- (T = "), log[:80]
    assert " ) \r\n\rS = " in log, log[:200]
    histogram = files["KVL00003.HIS"]
    assert histogram.startswith(b";histogram \r\n;Size X     = 500  \r\n;Size Y     = 550 \r\n"
                                b";Resolution = LOW  \r\n"), histogram[:120]
    assert histogram.count(b"\n") == 5 + 256
    assert files["KVL00000.HIS"].count(b"\n") == 5 + 4096
    # Stage A holds the passes' pixels with the dark columns, stage C without them.
    for name, width in (("KVL00000.TIF", 518), ("KVL00002.TIF", 500)):
        assert image_road.image_head(files[name])[:3] == (width, 550, 2), name

    # An 8-bit RAW image in high resolution, with its 16-bit copy in \kvltemp16.
    files, map_log, copies = take_image(0x40 | 0x2, 0, high_resolution=True)
    lines = map_log.split("\r\n")
    assert lines[0] == "; Sens.Map. Sensore fam= 5 risx = 1036  risy = 1100 black = 36,0 ", lines[:2]
    assert lines[1] == "; Temperature 8 WORD" and lines[10] == "; PixelOut 241 WORD ", lines[:12]
    assert len(lines) == 252 + 1 and lines[-1] == "", len(lines)
    assert all(line.isdigit() for line in lines[2:10] + lines[11:252]), lines
    assert sorted(files) == ["KVL00000.RAW"], sorted(files)
    assert image_road.image_head(files["KVL00000.RAW"])[:3] == (1000, 1100, 1)
    assert len(copies) == 1 and copies[0].lower().startswith("v5h") and copies[0].lower().endswith(".tif"), copies
    print("image road options: ok")


if __name__ == "__main__":
    main()
