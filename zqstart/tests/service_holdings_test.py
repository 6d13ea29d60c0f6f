"""What the service holds stays flat while it takes images, under Wine with the simulated
sensor: after the first images, 40 more exposures (each image file taken away) leave its
handles, threads and windows back at what they were, no file in the image folder and its
resident memory within the noise of Wine's heap. A short form of service_soak_benchmark.py, which runs 500 exposures by hand;
an image that left ~50 kB behind would add 2 MB here."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_soak_benchmark import COUNTS, WARM_UP, idle_sample, soak  # noqa: E402
from engine_rig import engine_rig  # noqa: E402

MORE = 40
MEMORY_NOISE = 1024 * 1024  # bytes Wine's heap may take or give back over the run


def main():
    with engine_rig() as rig:
        samples = soak(rig, WARM_UP + MORE, lambda n: n in (WARM_UP, WARM_UP + MORE))
        first, last = next(samples), next(samples)

        # A thread or handle of the last image may still be on its way out: what was left
        # behind never goes, so the counts must come back to those after the first images.
        def back_to_first():
            now = idle_sample(rig, last["pid"])
            return now if all(now[k] <= first[k] for k in COUNTS) else None
        settled = rig.wait_for(back_to_first, timeout=30,
                               what=f"counts back to {dict((k, first[k]) for k in COUNTS)} after {MORE} images")
        left = sorted(p.name for p in (rig.work / "images").iterdir())
        assert not left, f"files left beside the images taken away: {left}"
        grown = (last["resident_kb"] - first["resident_kb"]) * 1024
        assert grown < MEMORY_NOISE, f"{grown} bytes more after {MORE} images: {first} -> {last}"
        list(samples)  # the service quits
        print(f"service holdings: flat over {MORE} images ({first} -> {settled})")


if __name__ == "__main__":
    main()
