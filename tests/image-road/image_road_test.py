"""The whole road of one image under Wine: the simulated sensor takes an exposure, the
service reads it in its two passes, corrects it and writes it into FinalLocation, and an
automation client in another process fetches it with GetImage."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("ZQ_SOURCE_DIR", "."), "zqstart", "tests"))

import image_road  # noqa: E402
from service_rig import SETTINGS_KEY, install_service  # noqa: E402
import sim_service  # noqa: E402
from winerig import WineRig  # noqa: E402

# The service build under test: the simulated sensor behind its own device seam, or behind
# the USB bulk driver in the kernel harness (zqstart-drv.exe).
SERVICE = os.environ.get("ZQ_SERVICE_PROGRAM", "zqstart-sim.exe")


def main():
    with WineRig(env=sim_service.SIM_ENV) as rig:
        install_service(rig)
        rig.install(SERVICE)
        image_road.prepare(rig)
        assert rig.run(SERVICE, "-RegServer") == 0
        rig.reg_add(rf"{SETTINGS_KEY}\Location", "FinalLocation", r"C:\zqtest\images")
        rig.reg_add(rf"{SETTINGS_KEY}\Settings", "ImageType", "2", kind="REG_DWORD")
        image_road.use_viewer_standin(rig, rf"{SETTINGS_KEY}\Location")
        service = sim_service.start(rig, SERVICE, timeout=30)

        image_road.expose_when_ready(rig)
        image_file = image_road.wait_image_file(rig, rig.work / "images")
        width, height, depth, pixels = image_road.read_image_file(image_file)
        # The simulated identity: 1036 x 1100 with 36 dark columns (halved in standard resolution).
        assert (width, height) in ((1000, 1100), (500, 550)), (width, height)
        assert depth == 2 and len(pixels) == width * height * 2, (depth, len(pixels))
        values = set(pixels[i] | pixels[i + 1] << 8 for i in range(0, len(pixels), 2))
        assert max(values) <= 4095 and len(values) > 100, (max(values), len(values))
        image_road.check_phantom(pixels, width, height)
        # The imaging application is started after the image, with its two values set.
        rig.wait_for(lambda: (rig.work.parent / "rig-testwin.log").exists(), timeout=30,
                     what="the imaging application started")
        assert image_road.viewer_settings(rig) == (("REG_DWORD", 1), ("REG_DWORD", 1))
        log = "\n".join(sim_service.sim_log(rig))
        assert "write 16 0048" in log and "write 16 0049" in log, "passes H and I"

        got = image_road.fetch(rig)
        assert got["grabbed"] == "1", got
        assert got["result"] == "0", got
        assert got["path"].upper().endswith(image_file.name.upper()), got
        stride = (width + 3) // 4 * 4
        assert int(got["bytes"]) == stride * height + 1064, got
        assert (int(got["width"]), int(got["height"])) == (width, height), got
        assert got["grabbed after"] == "0", got
        assert got["again"] == "1", got  # nothing new
        bitmap = (rig.work / "fetched.bmp").read_bytes()
        assert len(bitmap) == 14 + int(got["bytes"]), len(bitmap)
        # The bitmap's lowest row is the file's top row, each sample shifted down by four bits.
        top_row = bytes(pixels[2 * x + 1] << 4 & 0xF0 | pixels[2 * x] >> 4 for x in range(width))
        last = 14 + 1064 + (height - 1) * stride
        assert bitmap[last:last + width] == top_row, "top row of the file is the last bitmap row"
        assert not [b for b in rig.boxes() if b["buttons"] != "RETRY"], rig.boxes()

        sim_service.quit(rig, service, timeout=60)
        print("image road: ok")


if __name__ == "__main__":
    main()
