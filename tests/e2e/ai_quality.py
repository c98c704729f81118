"""Reference images and measurements for the AI enlargement tests, made with
scikit-image, PIL and NumPy, independently of the editor.

    ai_quality.py crops DIR    writes NAME_hr.png (a real photograph) and
                               NAME_lr.png (that photograph shrunk 4 times
                               with antialiased bicubic) for each photograph,
                               and coffee_300x200.png; prints each name with
                               its full size.
    ai_quality.py score DIR    reads NAME_hr.png, NAME_lr.png and NAME_ai.png
                               (the editor's 4x result) and prints PSNR (RGB
                               and luma), SSIM and sharpness of the result and
                               of bilinear and bicubic enlargements of
                               NAME_lr.png.
    ai_quality.py seams A B W H TILE
                               compares two raw RGBA images of W x H (a tiled
                               result A and an untiled reference B) and prints
                               the differences over all, in the bands along
                               the tile borders (every TILE output pixels) and
                               elsewhere, and the steps across those borders.
"""
import json
import sys

import numpy as np
from PIL import Image
from skimage import color, data, filters
from skimage.metrics import peak_signal_noise_ratio, structural_similarity

# Whole photographs (cut to a multiple of 4), shrunk 4 times with PIL's
# antialiased bicubic filter: the usual way enlargement models are scored.
PHOTOS = {
    "astronaut": data.astronaut,
    "camera": data.camera,
    "coffee": data.coffee,
    "chelsea": data.chelsea,
}


def crops(out):
    sizes = {}
    for name, load in PHOTOS.items():
        img = load()
        if img.ndim == 2:
            img = np.stack([img] * 3, axis=-1)
        h, w = img.shape[0] // 4 * 4, img.shape[1] // 4 * 4
        hr = np.ascontiguousarray(img[:h, :w, :3])
        Image.fromarray(hr).save(f"{out}/{name}_hr.png")
        Image.fromarray(hr).resize((w // 4, h // 4), Image.BICUBIC).save(f"{out}/{name}_lr.png")
        sizes[name] = [w, h]
    Image.fromarray(data.coffee()[100:300, 150:450, :3]).save(f"{out}/coffee_300x200.png")
    return sizes


def sharpness(rgb):
    return float(filters.sobel(color.rgb2gray(rgb)).mean())


def luma(rgb):
    """BT.601 luma in 16...235, without the 4-pixel border, as enlargement scores use it."""
    y = 16 + (65.481 * rgb[..., 0] + 128.553 * rgb[..., 1] + 24.966 * rgb[..., 2]) / 255
    return y[4:-4, 4:-4]


def measures(hr, img):
    return {
        "psnr": float(peak_signal_noise_ratio(hr, img, data_range=255)),
        "yPsnr": float(peak_signal_noise_ratio(luma(hr.astype(np.float64)), luma(img.astype(np.float64)), data_range=255)),
        "ssim": float(structural_similarity(hr, img, channel_axis=2, data_range=255)),
        "sharpness": sharpness(img) / sharpness(hr),
    }


def score(out):
    result = {}
    for name in PHOTOS:
        hr = np.asarray(Image.open(f"{out}/{name}_hr.png").convert("RGB"))
        lr = Image.open(f"{out}/{name}_lr.png").convert("RGB")
        ai = np.asarray(Image.open(f"{out}/{name}_ai.png").convert("RGB"))
        if ai.shape != hr.shape:
            raise SystemExit(f"{name}: result {ai.shape}, original {hr.shape}")
        size = (hr.shape[1], hr.shape[0])
        result[name] = {
            "ai": measures(hr, ai),
            "bicubic": measures(hr, np.asarray(lr.resize(size, Image.BICUBIC))),
            "bilinear": measures(hr, np.asarray(lr.resize(size, Image.BILINEAR))),
        }
    return result


def seams(a_file, b_file, w, h, tile):
    a = np.fromfile(a_file, np.uint8).reshape(h, w, 4)[..., :3].astype(np.int16)
    b = np.fromfile(b_file, np.uint8).reshape(h, w, 4)[..., :3].astype(np.int16)
    diff = np.abs(a - b)
    band = np.zeros((h, w), bool)
    for x in range(tile, w, tile):
        band[:, x - 4:x + 4] = True
    for y in range(tile, h, tile):
        band[y - 4:y + 4, :] = True

    def step(img):
        # mean jump between the two pixels either side of each border
        cols = [np.abs(img[:, x] - img[:, x - 1]).mean() for x in range(tile, w, tile)]
        rows = [np.abs(img[y] - img[y - 1]).mean() for y in range(tile, h, tile)]
        return float(np.mean(cols + rows))

    return {
        "max": int(diff.max()),
        "mean": float(diff.mean()),
        "over1": float((diff > 1).mean()),
        "border": float(diff[band].mean()),
        "elsewhere": float(diff[~band].mean()),
        "stepTiled": step(a),
        "stepReference": step(b),
        "stepTypical": float(np.abs(np.diff(b, axis=1)).mean()),
    }


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "crops":
        print(json.dumps(crops(sys.argv[2])))
    elif command == "score":
        print(json.dumps(score(sys.argv[2])))
    elif command == "seams":
        a_file, b_file, w, h, tile = sys.argv[2:7]
        print(json.dumps(seams(a_file, b_file, int(w), int(h), int(tile))))
    else:
        raise SystemExit(f"unknown command {command}")
