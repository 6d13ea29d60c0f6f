"""One image's road under Wine, shared by the end-to-end test and the demo: the simulated
sensor scripted through a file, an exposure once the sensor is ready, the image file the
service writes, and an automation client in its own process that fetches it with
GetImage."""
import struct
import time

import sim_service
from sim_service import SIM_ENV  # noqa: F401  (the road's tests start their rigs with it)


def prepare(rig, script_lines=()):
    """The firmware file the simulated loader takes, the sensor's script and the image
    fetching client."""
    rig.install("zqusbfw.bin", dest=sim_service.CONFIG_FOLDER)
    sim_service.write_script(rig, script_lines)
    rig.install("image-fetch-client.exe")


VIEWER_KEY = r"HKCU\Software\Morvek\KvlWin32"
VIEWER_STANDIN = "rig-testwin.exe"


def use_viewer_standin(rig, location_key):
    """The rig's test window as the imaging application the service starts after an image."""
    rig.install(VIEWER_STANDIN)
    rig.reg_add(location_key, "ProgramPath", rf"{rig.work_win}\{VIEWER_STANDIN}")


def viewer_settings(rig):
    """The two values the service writes for the imaging application before it starts it."""
    return (rig.reg_query(rf"{VIEWER_KEY}\CCDSensor", "HwInstalled"),
            rig.reg_query(rf"{VIEWER_KEY}\Preferences", "VideoLayout"))


def expose_when_ready(rig, timeout=60):
    """Waits until the sensor stands ready, then lets it take an exposure."""
    sim_service.wait_sensor_ready(rig, timeout=timeout)
    time.sleep(1.0)
    sim_service.add_to_script(rig, "expose")


def image_files(folder):
    """The image files now in the host folder, in the order of their numbers."""
    return sorted(p for p in folder.glob("KVL*") if p.suffix.upper() in (".TIF", ".RAW"))


def wait_image_file(rig, folder, known=(), timeout=90):
    """The first image file in the host folder that is not among `known` (files that were
    there before); waits until the service has written one."""
    def found():
        files = [p for p in image_files(folder) if p not in set(known)]
        return files[0] if files else None
    return rig.wait_for(found, timeout=timeout, what="image file")


def fetch(rig, mode=1, bitmap="fetched.bmp"):
    """Runs the automation client in its own process; returns what it printed as a dict
    of strings, and its whole output under "output"."""
    status, out, err = rig.wine(rf"{rig.work_win}\image-fetch-client.exe", str(mode), bitmap, timeout=90)
    values = {"status": status, "output": out + err}
    for line in out.splitlines():
        line = line.rstrip("\r")
        for key in ("grabbed after", "grabbed", "result", "path", "bytes", "width", "height", "again"):
            if line.startswith(key + " "):
                values[key] = line[len(key) + 1:]
                break
    return values


def image_head(data):
    """(width, height, bytes per sample, pixel bytes) of a TIFF or RAW1 file's bytes by the
    fixed offsets of its head."""
    if data[:3] == b"II*":
        width, height = struct.unpack_from("<H", data, 78)[0], struct.unpack_from("<H", data, 90)[0]
        return width, height, 2 if data[102] == 16 else 1, data[122:]
    width, height = struct.unpack_from("<II", data, 4)
    return width, height, 2 if data[12] == 2 else 1, data[16:]


def check_phantom(pixels, width, height):
    """The simulated sensor's phantom stands the right way round in a 16-bit image file: the
    bright letter F near the top left corner (mirrored or upside down it would be elsewhere),
    bright teeth on a softer background, dark round spots. The service's stretch keeps the
    order of the levels."""
    def at(u, v):
        i = 2 * (v * width + u)
        return pixels[i] | pixels[i + 1] << 8
    u0, v0 = width * 6 // 100 + 1, height * 6 // 100 + 1
    marker = at(u0, v0)
    assert marker == max(at(u, v) for u in range(0, width, 7) for v in range(0, height, 7)), marker
    assert at(width - 1 - u0, v0) < marker, "the F is mirrored"
    assert at(u0, height - 1 - v0) < marker, "the F is upside down"
    tooth, background = at(width * 30 // 100, height * 55 // 100), at(width - 2, 2)
    cavity, bubble = at(width // 2, height * 48 // 100), at(width * 80 // 100, height * 85 // 100)
    assert tooth > background > cavity >= bubble, (tooth, background, cavity, bubble)


def read_image_file(path):
    return image_head(path.read_bytes())


def write_png(path, png):
    """Converts an image file of the service to PNG with ImageMagick (16-bit samples of 12
    significant bits are scaled to the full range for the eye)."""
    import subprocess
    width, height, depth, pixels = read_image_file(path)
    pgm = png.with_suffix(".pgm")
    maxval = 4095 if depth == 2 else 255
    body = pixels[:width * height * depth]
    if depth == 2:  # PGM wants big-endian samples
        body = b"".join(body[i + 1:i + 2] + body[i:i + 1] for i in range(0, len(body), 2))
    pgm.write_bytes(b"P5\n%d %d\n%d\n" % (width, height, maxval) + body)
    subprocess.run(["convert", str(pgm), str(png)], check=True, timeout=120)
    pgm.unlink()
    return png
