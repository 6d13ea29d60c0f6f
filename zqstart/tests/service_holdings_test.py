"""What the service holds stays flat while it takes images, under Wine with the simulated
sensor: after the first images, 40 more exposures (each image file taken away) leave its
handles, threads and windows exactly as they were and its resident memory within the noise
of Wine's heap. A short form of service_soak_benchmark.py, which runs 500 exposures by hand;
an image that left ~50 kB behind would add 2 MB here."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_soak_benchmark import WARM_UP, soak  # noqa: E402
from engine_rig import engine_rig  # noqa: E402

MORE = 40
MEMORY_NOISE = 1024 * 1024  # bytes Wine's heap may take or give back over the run


def main():
    with engine_rig() as rig:
        first, last = soak(rig, WARM_UP + MORE, lambda n: n in (WARM_UP, WARM_UP + MORE))
        for count in ("handles", "threads", "windows"):
            assert last[count] == first[count], (count, first, last)
        grown = (last["resident_kb"] - first["resident_kb"]) * 1024
        assert grown < MEMORY_NOISE, f"{grown} bytes more after {MORE} images: {first} -> {last}"
        print(f"service holdings: flat over {MORE} images ({first} -> {last})")


if __name__ == "__main__":
    main()
