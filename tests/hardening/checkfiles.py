#!/usr/bin/env python3
"""Checks that every file given is complete: images decode to their last pixel (every page
of a TIFF), PDFs pass qpdf --check. Prints one line per bad file; exit status 1 if any."""
import subprocess
import sys

from PIL import Image

bad = 0
for path in sys.argv[1:]:
    try:
        if path.endswith(".pdf"):
            result = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
            if result.returncode != 0:
                raise ValueError(result.stdout.strip().splitlines()[-1:] or result.stderr)
            continue
        with Image.open(path) as image:
            for frame in range(getattr(image, "n_frames", 1)):
                image.seek(frame)
                image.load()
    except Exception as error:  # any failure to read is a partial or broken file
        print(f"{path}: {error}")
        bad += 1
sys.exit(1 if bad else 0)
