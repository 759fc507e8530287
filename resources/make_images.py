#!/usr/bin/python3
"""Draws every image of Tonvane's resource bundle and writes the bundle's tonvane.qrc.

Run it from anywhere with Debian's Python and python3-pil:

    /usr/bin/python3 resources/make_images.py

The outputs are committed, so a build never needs Pillow. Everything is drawn at a
multiple of its final size and scaled down, which gives clean antialiased edges.
"""

import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

# One palette for the whole program.
NAVY = (18, 30, 54)
NAVY_LIGHT = (33, 54, 92)
SLATE = (58, 82, 118)
TEAL = (0, 176, 196)
TEAL_LIGHT = (120, 222, 232)
CORAL = (255, 104, 84)
CORAL_LIGHT = (255, 170, 150)
CLOUD = (236, 242, 248)
MIST = (150, 168, 194)

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def rgba(colour, alpha=255):
    return tuple(colour[:3]) + (alpha,)


def downscale(image, size):
    return image.resize(size, Image.LANCZOS)


def save_png(image, path):
    """Saves with the fewest bytes that keep the image exact enough to look the same."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, optimize=True)


# ---------------------------------------------------------------------------------------
# The logo: a rounded navy tile with a waveform of rounded bars, one of them coral -- the
# mark hidden in the sound.

LOGO_BARS = [0.22, 0.40, 0.62, 0.86, 0.62, 0.96, 0.70, 0.44, 0.26]
LOGO_MARK = 5
SMALL_BARS = [0.36, 0.70, 1.0, 0.70, 0.36]
SMALL_MARK = 2


def rounded_tile(draw, box, radius, top, bottom):
    """A rounded rectangle with a vertical gradient, drawn line by line inside a mask."""
    x0, y0, x1, y1 = box
    height = y1 - y0
    mask = Image.new("L", draw.im.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, radius, fill=255)
    fill = Image.new("RGBA", draw.im.size, (0, 0, 0, 0))
    fd = ImageDraw.Draw(fill)
    for y in range(y0, y1 + 1):
        fd.line([(x0, y), (x1, y)], fill=rgba(lerp(top, bottom, (y - y0) / height)))
    return fill, mask


def draw_logo(size, bars=None, mark=None):
    """Returns the logo as an RGBA image of size x size."""
    bars = bars or LOGO_BARS
    mark = LOGO_MARK if mark is None else mark
    ss = 4 if size >= 64 else 8
    s = size * ss
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    margin = int(s * 0.04)
    fill, mask = rounded_tile(draw, (margin, margin, s - margin, s - margin), int(s * 0.22),
                              NAVY_LIGHT, NAVY)
    img.paste(fill, (0, 0), mask)
    draw = ImageDraw.Draw(img)
    # A thin inner ring gives the tile some depth at large sizes.
    if size >= 128:
        inset = int(s * 0.075)
        draw.rounded_rectangle((inset, inset, s - inset, s - inset), int(s * 0.17),
                               outline=rgba(SLATE, 150), width=max(1, int(s * 0.008)))
    count = len(bars)
    span = s * 0.62
    step = span / count
    width = step * 0.64
    left = (s - span) / 2 + (step - width) / 2
    mid = s / 2
    for i, h in enumerate(bars):
        half = h * s * 0.27
        x = left + i * step
        colour = CORAL if i == mark else lerp(TEAL, TEAL_LIGHT, abs(i - (count - 1) / 2) / count)
        draw.rounded_rectangle((x, mid - half, x + width, mid + half), width / 2, fill=rgba(colour))
    return downscale(img, (size, size))


def make_logo():
    big = draw_logo(512)
    save_png(big, os.path.join(OUT, "icon", "app.png"))
    # Small icons get fewer, bolder bars so they stay readable at 16 pixels.
    sizes = [16, 24, 32, 48, 256]
    images = [draw_logo(n, SMALL_BARS, SMALL_MARK) if n <= 32 else draw_logo(n) for n in sizes]
    path = os.path.join(OUT, "icon", "app.ico")
    images[-1].save(path, format="ICO", sizes=[(n, n) for n in sizes], append_images=images[:-1])
    return big


# ---------------------------------------------------------------------------------------
# Button icons: one glyph each, 512 pixels high, drawn at four times the size.

ICON_SS = 4


def icon_canvas(width):
    s = ICON_SS
    img = Image.new("RGBA", (width * s, 512 * s), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img), s


def finish_icon(img, width, name):
    save_png(downscale(img, (width, 512)), os.path.join(OUT, "icon", name))


def icon_stop():
    img, d, s = icon_canvas(512)
    d.rounded_rectangle((72 * s, 72 * s, 440 * s, 440 * s), 72 * s, fill=rgba(CORAL))
    d.rounded_rectangle((112 * s, 112 * s, 400 * s, 400 * s), 44 * s, fill=rgba(lerp(CORAL, CORAL_LIGHT, 0.25)))
    finish_icon(img, 512, "stop.png")


def icon_clear_cache():
    """A waste bin: lid with handle, a tapered body with three grooves."""
    width = 448
    img, d, s = icon_canvas(width)
    body = SLATE
    d.rounded_rectangle((160 * s, 28 * s, 288 * s, 92 * s), 26 * s, fill=rgba(body))
    d.rounded_rectangle((186 * s, 54 * s, 262 * s, 92 * s), 12 * s, fill=(0, 0, 0, 0))
    d.rounded_rectangle((40 * s, 84 * s, 408 * s, 140 * s), 26 * s, fill=rgba(body))
    d.polygon([(72 * s, 168 * s), (376 * s, 168 * s), (346 * s, 484 * s), (102 * s, 484 * s)],
              fill=rgba(body))
    d.rounded_rectangle((96 * s, 440 * s, 352 * s, 492 * s), 24 * s, fill=rgba(body))
    for x in (156, 224, 292):
        d.rounded_rectangle(((x - 14) * s, 220 * s, (x + 14) * s, 430 * s), 14 * s, fill=rgba(TEAL_LIGHT))
    finish_icon(img, width, "clear-cache.png")


def icon_save():
    """A floppy disk: navy body with a cut corner, teal shutter, light label."""
    img, d, s = icon_canvas(512)
    d.rounded_rectangle((40 * s, 40 * s, 472 * s, 472 * s), 48 * s, fill=rgba(NAVY_LIGHT))
    # The cut corner at the top right.
    d.polygon([(372 * s, 36 * s), (476 * s, 36 * s), (476 * s, 140 * s)], fill=(0, 0, 0, 0))
    d.rounded_rectangle((128 * s, 40 * s, 360 * s, 176 * s), 18 * s, fill=rgba(TEAL))
    d.rounded_rectangle((280 * s, 70 * s, 328 * s, 148 * s), 10 * s, fill=rgba(NAVY_LIGHT))
    d.rounded_rectangle((104 * s, 264 * s, 408 * s, 440 * s), 26 * s, fill=rgba(CLOUD))
    for y in (316, 372):
        d.rounded_rectangle((144 * s, (y - 10) * s, 368 * s, (y + 10) * s), 10 * s, fill=rgba(MIST))
    finish_icon(img, 512, "save.png")


def icon_add():
    img, d, s = icon_canvas(512)
    d.rounded_rectangle((208 * s, 56 * s, 304 * s, 456 * s), 48 * s, fill=rgba(TEAL))
    d.rounded_rectangle((56 * s, 208 * s, 456 * s, 304 * s), 48 * s, fill=rgba(TEAL))
    finish_icon(img, 512, "add.png")


def icon_close():
    img, d, s = icon_canvas(512)
    bar = Image.new("RGBA", (112 * s, 470 * s), (0, 0, 0, 0))
    ImageDraw.Draw(bar).rounded_rectangle((0, 0, 112 * s - 1, 470 * s - 1), 56 * s, fill=rgba(SLATE))
    for angle in (45, -45):
        rotated = bar.rotate(angle, resample=Image.BICUBIC, expand=True)
        img.alpha_composite(rotated, ((img.width - rotated.width) // 2, (img.height - rotated.height) // 2))
    finish_icon(img, 512, "close.png")


def icon_open():
    """A folder with its front flap opened a little."""
    width = 576
    img, d, s = icon_canvas(width)
    d.rounded_rectangle((36 * s, 64 * s, 252 * s, 170 * s), 30 * s, fill=rgba(lerp(TEAL, NAVY, 0.35)))
    d.rounded_rectangle((36 * s, 112 * s, 540 * s, 448 * s), 34 * s, fill=rgba(lerp(TEAL, NAVY, 0.35)))
    d.rounded_rectangle((100 * s, 150 * s, 500 * s, 300 * s), 16 * s, fill=rgba(CLOUD))
    flap = [(76 * s, 212 * s), (560 * s, 212 * s), (512 * s, 448 * s), (36 * s, 448 * s)]
    d.polygon(flap, fill=rgba(TEAL))
    d.rounded_rectangle((36 * s, 400 * s, 518 * s, 448 * s), 24 * s, fill=rgba(TEAL))
    finish_icon(img, width, "open.png")


def make_icons():
    icon_stop()
    icon_clear_cache()
    icon_save()
    icon_add()
    icon_close()
    icon_open()


# ---------------------------------------------------------------------------------------
# Play-button frames: 132 per set, 200 x 200 with alpha. Everything that moves turns a
# whole number of times per cycle, so frame 131 runs smoothly into frame 0.

PLAY_FRAMES = 132
PLAY_SS = 3


def comet_ring(d, centre, radius, width, head, colour, length, alpha_track, track=True):
    """A faint full track with a bright arc whose tail fades out behind its head."""
    cx, cy = centre
    box = (cx - radius, cy - radius, cx + radius, cy + radius)
    if track:
        d.arc(box, 0, 360, fill=rgba(colour, alpha_track), width=width)
    steps = 48
    for k in range(steps):
        t = k / steps
        start = head - length * (1 - t)
        end = start + length / steps + 1.5
        d.arc(box, start, end, fill=rgba(colour, int(alpha_track + (255 - alpha_track) * t * t)), width=width)
    # A round cap on the head.
    a = math.radians(head)
    mid = radius - width / 2
    hx, hy = cx + mid * math.cos(a), cy + mid * math.sin(a)
    d.ellipse((hx - width / 2, hy - width / 2, hx + width / 2, hy + width / 2), fill=rgba(colour))


def play_triangle(d, centre, size, colour):
    """A play triangle with rounded corners: a smaller triangle grown by a round pen."""
    cx, cy = centre
    r = size * 0.10
    h = size - 2 * r
    w = h * 0.9
    x0 = cx - w * 0.40
    pts = [(x0, cy - h / 2), (x0 + w, cy), (x0, cy + h / 2)]
    d.polygon(pts, fill=rgba(colour))
    d.line(pts + [pts[0]], fill=rgba(colour), width=int(2 * r), joint="curve")
    for px, py in pts:
        d.ellipse((px - r, py - r, px + r, py + r), fill=rgba(colour))


def play_frame_idle(i):
    s = 200 * PLAY_SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = (s / 2, s / 2)
    phase = 2 * math.pi * i / PLAY_FRAMES
    comet_ring(d, c, s * 0.46, int(s * 0.045), -90 + 360 * i / PLAY_FRAMES, TEAL, 150, 46)
    # A slow breath of the inner disc, once per cycle.
    r = s * (0.33 + 0.012 * math.sin(phase))
    d.ellipse((c[0] - r, c[1] - r, c[0] + r, c[1] + r), fill=rgba(NAVY_LIGHT, 235))
    play_triangle(d, c, s * 0.28, CLOUD)
    return downscale(img, (200, 200))


def play_frame_running(i):
    s = 200 * PLAY_SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = (s / 2, s / 2)
    turn = 360 * i / PLAY_FRAMES
    comet_ring(d, c, s * 0.46, int(s * 0.045), -90 + 2 * turn, CORAL, 120, 40)
    comet_ring(d, c, s * 0.46, int(s * 0.045), 90 + 2 * turn, CORAL, 120, 40, track=False)
    r = s * 0.33
    d.ellipse((c[0] - r, c[1] - r, c[0] + r, c[1] + r), fill=rgba(NAVY_LIGHT, 235))
    # A small level meter: five bars, each moving a whole number of times per cycle.
    count = 5
    width = s * 0.055
    gap = s * 0.028
    left = c[0] - (count * width + (count - 1) * gap) / 2
    for k in range(count):
        wave = math.sin(2 * math.pi * ((k % 3 + 2) * i / PLAY_FRAMES + k * 0.23))
        level = 0.55 + 0.40 * wave * (1 - abs(k - 2) * 0.18)
        half = s * 0.17 * level
        x = left + k * (width + gap)
        colour = CORAL_LIGHT if k == 2 else TEAL_LIGHT
        d.rounded_rectangle((x, c[1] - half, x + width, c[1] + half), width / 2, fill=rgba(colour))
    return downscale(img, (200, 200))


def save_play_frame(image, path):
    # A palette with alpha is a third of the bytes of full RGBA and looks the same at the
    # button's size.
    save_png(image.quantize(colors=256, method=Image.FASTOCTREE, dither=Image.Dither.NONE), path)


def make_play_frames():
    for i in range(PLAY_FRAMES):
        save_play_frame(play_frame_idle(i), os.path.join(OUT, "png", "low%d.png" % i))
        save_play_frame(play_frame_running(i), os.path.join(OUT, "png", "high%d.png" % i))


# ---------------------------------------------------------------------------------------
# The splash animation: 560 x 640, 106 frames. The first 97 frames last 40 ms, the next 8
# 50 ms (4.28 s together) and the last 220 ms, 4.5 s per pass; it loops for ever. A wave
# runs across the lower half and a bar fills, so every frame differs from the one before
# (identical neighbours would be merged into one frame).

SPLASH_SIZE = (560, 640)
SPLASH_FRAMES = 106
SPLASH_DELAYS = [40] * 97 + [50] * 8 + [220]
SPLASH_SS = 2


def splash_background(logo):
    w, h = SPLASH_SIZE
    s = SPLASH_SS
    img = Image.new("RGBA", (w * s, h * s), rgba(NAVY))
    d = ImageDraw.Draw(img)
    d.rectangle((0, 0, w * s - 1, h * s - 1), outline=rgba(SLATE), width=2 * s)
    small = downscale(logo, (180 * s, 180 * s))
    img.alpha_composite(small, ((w * s - small.width) // 2, 78 * s))
    title = font("DejaVuSans-Bold.ttf", 58 * s)
    d.text((w * s / 2, 318 * s), "Tonvane", font=title, fill=rgba(CLOUD), anchor="mm")
    tagline = font("DejaVuSans.ttf", 19 * s)
    d.text((w * s / 2, 368 * s), "Audio watermarking", font=tagline, fill=rgba(TEAL_LIGHT), anchor="mm")
    return img


def splash_frame(background, i):
    w, h = SPLASH_SIZE
    s = SPLASH_SS
    img = background.copy()
    d = ImageDraw.Draw(img)
    t = i / (SPLASH_FRAMES - 1)
    # The wave: rounded bars whose heights follow two travelling sines; one bar, which
    # moves with the wave, is coral.
    count = 31
    span = 420 * s
    step = span / count
    width = step * 0.5
    left = (w * s - span) / 2 + (step - width) / 2
    mid = 468 * s
    calm = 1.0 if i < SPLASH_FRAMES - 1 else 0.55
    for k in range(count):
        x = left + k * step
        u = k / (count - 1)
        envelope = math.sin(math.pi * u) ** 0.8
        phase = 2 * math.pi * (u * 1.6 - 2.2 * t)
        level = 0.5 + 0.32 * math.sin(phase) + 0.18 * math.sin(2.7 * phase + 1.1)
        half = max(width / 2, 44 * s * envelope * level * calm)
        marked = k == 6 + (i * 19) // SPLASH_FRAMES
        colour = CORAL if marked else lerp(TEAL, TEAL_LIGHT, envelope * 0.7)
        d.rounded_rectangle((x, mid - half, x + width, mid + half), width / 2, fill=rgba(colour))
    # The progress bar fills over the pass and is full on the last frame.
    bx0, bx1, by = 140 * s, 420 * s, 566 * s
    d.rounded_rectangle((bx0, by - 3 * s, bx1, by + 3 * s), 3 * s, fill=rgba(NAVY_LIGHT))
    done = bx0 + (bx1 - bx0) * (i + 1) / SPLASH_FRAMES
    d.rounded_rectangle((bx0, by - 3 * s, max(done, bx0 + 6 * s), by + 3 * s), 3 * s, fill=rgba(TEAL))
    return downscale(img, SPLASH_SIZE).convert("RGB")


def make_splash(logo):
    background = splash_background(logo)
    frames = [splash_frame(background, i) for i in range(SPLASH_FRAMES)]
    # One palette for every frame, so the parts that do not move keep the same indices and
    # each stored frame holds only the rectangle that changed.
    sample = Image.new("RGB", (SPLASH_SIZE[0] * 3, SPLASH_SIZE[1]))
    for n, k in enumerate((0, SPLASH_FRAMES // 2, SPLASH_FRAMES - 1)):
        sample.paste(frames[k], (n * SPLASH_SIZE[0], 0))
    palette = sample.quantize(colors=255, method=Image.MEDIANCUT, dither=Image.Dither.NONE)
    indexed = [f.quantize(palette=palette, dither=Image.Dither.NONE) for f in frames]
    for a, b in zip(indexed, indexed[1:]):
        if ImageChops.difference(a.convert("RGB"), b.convert("RGB")).getbbox() is None:
            sys.exit("splash frames must all differ")
    path = os.path.join(OUT, "gif", "splash.gif")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    indexed[0].save(path, save_all=True, append_images=indexed[1:], duration=SPLASH_DELAYS,
                    loop=0, optimize=False, disposal=1)


# ---------------------------------------------------------------------------------------
# The resource bundle: every image under its program path, plus the built-in settings.

def write_qrc():
    entries = [("settings/default-settings.json", "settings/default-settings.json"),
               ("gif/splash.gif", "images/gif/splash.gif"),
               ("icon/app.ico", "images/icon/app.ico"),
               ("icon/app.png", "images/icon/app.png")]
    for name in ("stop", "clear-cache", "save", "add", "close", "open"):
        entries.append(("icon/%s.png" % name, "images/icon/%s.png" % name))
    for kind in ("low", "high"):
        for i in range(PLAY_FRAMES):
            entries.append(("png/%s%d.png" % (kind, i), "images/png/%s%d.png" % (kind, i)))
    lines = ["<!DOCTYPE RCC>", '<RCC version="1.0">', '  <qresource prefix="/">']
    for alias, path in entries:
        if alias == path:
            lines.append("    <file>%s</file>" % path)
        else:
            lines.append('    <file alias="%s">%s</file>' % (alias, path))
    lines += ["  </qresource>", "</RCC>", ""]
    with open(os.path.join(HERE, "tonvane.qrc"), "w") as out:
        out.write("\n".join(lines))


def main():
    logo = make_logo()
    make_icons()
    make_play_frames()
    make_splash(logo)
    write_qrc()


if __name__ == "__main__":
    main()
