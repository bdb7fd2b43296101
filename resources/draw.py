#!/usr/bin/python3
"""Draws Tallomir's pictures: the icon, the toolbar and button bitmaps and the logo.

Run from anywhere: `/usr/bin/python3 resources/draw.py` rewrites every file under resources/
and then checks them; `--check` only checks the files as they are. Needs PIL (python3-pil).

Bitmaps and the logo are drawn on a key colour that fills the top-left pixel: the kit draws that
colour transparent. Shapes are drawn four times larger and scaled down; edge pixels that are
more than half covered are blended over the button face, the rest become the key colour, so no
pink fringe shows around a symbol. The icon keeps a real alpha channel.
"""

import math
import struct
import sys
from pathlib import Path

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:  # checking the files needs no PIL; drawing them does
    Image = ImageDraw = ImageFont = None

HERE = Path(__file__).resolve().parent
SS = 4  # supersampling factor
KEY = (255, 0, 255)  # the transparent colour of bitmaps and logo
FACE = (240, 240, 240)  # the button face that edge pixels are blended over
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# Colours
INK = (40, 40, 50)
PAPER = (252, 250, 240)
GREEN = (40, 150, 60)
DARK_GREEN = (20, 95, 35)
RED = (200, 40, 40)
DARK_RED = (130, 20, 20)
BLUE = (35, 95, 190)
DARK_BLUE = (20, 55, 120)
GREY = (150, 150, 160)
DARK_GREY = (80, 80, 90)
SILVER = (205, 205, 215)
BROWN = (150, 85, 40)
DARK_BROWN = (90, 50, 25)
GOLD = (235, 185, 45)
DARK_GOLD = (160, 110, 20)
YELLOW = (245, 200, 50)


class Pen:
    """Draws in design units (a box of bw x bh units) scaled uniformly onto the canvas."""

    def __init__(self, image, width, height, bw=100, bh=100):
        self.draw = ImageDraw.Draw(image)
        self.k = SS * min(width / bw, height / bh)
        self.ox = (SS * width - bw * self.k) / 2
        self.oy = (SS * height - bh * self.k) / 2

    def inner(self, x, y, size):
        """A pen whose 100-unit box is the square of the given size at x, y of this one."""
        pen = Pen.__new__(Pen)
        pen.draw, pen.k = self.draw, self.k * size / 100
        pen.ox, pen.oy = self.pt(x, y)
        return pen

    def pt(self, x, y):
        return (self.ox + x * self.k, self.oy + y * self.k)

    def box(self, x0, y0, x1, y1):
        return [*self.pt(x0, y0), *self.pt(x1, y1)]

    def w(self, units):
        return max(1, round(units * self.k))

    def rect(self, x0, y0, x1, y1, fill, outline=None, width=2, radius=0):
        if radius:
            self.draw.rounded_rectangle(self.box(x0, y0, x1, y1), radius=self.w(radius), fill=fill,
                                        outline=outline, width=self.w(width) if outline else 0)
        else:
            self.draw.rectangle(self.box(x0, y0, x1, y1), fill=fill, outline=outline,
                                width=self.w(width) if outline else 0)

    def ellipse(self, x0, y0, x1, y1, fill, outline=None, width=2):
        self.draw.ellipse(self.box(x0, y0, x1, y1), fill=fill, outline=outline,
                          width=self.w(width) if outline else 0)

    def poly(self, points, fill, outline=None, width=2):
        pts = [self.pt(x, y) for x, y in points]
        self.draw.polygon(pts, fill=fill)
        if outline:
            self.draw.line(pts + [pts[0]], fill=outline, width=self.w(width), joint="curve")

    def line(self, points, fill, width):
        self.draw.line([self.pt(x, y) for x, y in points], fill=fill, width=self.w(width),
                       joint="curve")
        r = width / 2  # round caps
        for x, y in (points[0], points[-1]):
            self.ellipse(x - r, y - r, x + r, y + r, fill)

    def text(self, x, y, text, size, fill, bold=True):
        font = ImageFont.truetype(FONT_BOLD if bold else FONT, self.w(size))
        self.draw.text(self.pt(x, y), text, font=font, fill=fill, anchor="mm")


def along(cx, cy, angle_deg, points):
    """Points given along an axis (u forward, v across) placed at cx, cy turned by the angle."""
    a = math.radians(angle_deg)
    ca, sa = math.cos(a), math.sin(a)
    return [(cx + u * ca - v * sa, cy + u * sa + v * ca) for u, v in points]


# Symbols, each in a box of 100 x 100 units with a margin so the corners stay empty.

def book(p):
    p.rect(26, 14, 84, 90, PAPER, INK, 2, radius=3)  # pages seen at the edge
    for y in (24, 34, 44, 54, 64, 74):
        p.line([(79, y), (82, y + 4)], GREY, 1)
    p.rect(16, 10, 76, 86, BROWN, DARK_BROWN, 3, radius=4)  # cover
    p.rect(16, 10, 28, 86, DARK_BROWN, None, radius=3)  # spine
    p.rect(36, 24, 68, 44, PAPER, DARK_BROWN, 2)  # label
    p.line([(41, 31), (63, 31)], INK, 2.5)
    p.line([(41, 38), (57, 38)], INK, 2.5)
    p.poly([(58, 84), (68, 84), (68, 97), (63, 92), (58, 97)], RED, DARK_RED, 1.5)  # ribbon


def disk(p):
    p.poly([(14, 16), (78, 16), (86, 24), (86, 86), (14, 86)], BLUE, DARK_BLUE, 3)
    p.rect(30, 16, 68, 42, SILVER, DARK_GREY, 2)  # shutter
    p.rect(54, 21, 62, 37, DARK_GREY)
    p.rect(24, 54, 76, 86, PAPER, DARK_BLUE, 2)  # label
    for y in (63, 71, 79):
        p.line([(31, y), (69, y)], GREY, 2)


def tools(p):
    # Wrench from the top right to the bottom left, its open jaw at the top.
    p.line([(70, 30), (24, 76)], GREY, 12)
    p.ellipse(56, 12, 88, 44, GREY, DARK_GREY, 2)
    p.poly(along(72, 28, -45, [(0, -6), (22, -6), (22, 6), (0, 6)]), (0, 0, 0, 0))  # the jaw's bite
    p.ellipse(64, 20, 80, 36, (0, 0, 0, 0))
    # Screwdriver from the top left to the bottom right, crossing it.
    p.line([(20, 20), (56, 56)], SILVER, 6)
    p.line([(14, 14), (22, 22)], DARK_GREY, 5)
    p.poly(along(56, 56, 45, [(0, -9), (32, -8), (36, -5), (36, 5), (32, 8), (0, 9)]), RED,
           DARK_RED, 2)


def question(p):
    p.ellipse(10, 10, 90, 90, BLUE, DARK_BLUE, 3)
    p.text(50, 53, "?", 62, (255, 255, 255))


def door(p):
    p.rect(30, 10, 74, 92, DARK_BROWN)  # frame
    p.rect(35, 15, 69, 92, (255, 240, 170))  # light through the doorway
    p.poly([(35, 15), (54, 22), (54, 98), (35, 92)], BROWN, DARK_BROWN, 2)  # the open leaf
    p.ellipse(47, 55, 52, 60, GOLD)
    p.poly([(56, 44), (76, 44), (76, 32), (95, 51), (76, 70), (76, 58), (56, 58)], GREEN,
           DARK_GREEN, 2)


def plus(p):
    p.poly([(40, 12), (60, 12), (60, 40), (88, 40), (88, 60), (60, 60), (60, 88), (40, 88),
            (40, 60), (12, 60), (12, 40), (40, 40)], GREEN, DARK_GREEN, 3)


def pencil(p):
    # Along the pencil from its point (u = 0) to the eraser (u = 80), turned to point down-left.
    place = lambda pts: along(16, 84, -45, pts)
    p.poly(place([(18, -9), (64, -9), (64, 9), (18, 9)]), YELLOW, DARK_GOLD, 2)
    p.line(place([(20, 0), (62, 0)]), DARK_GOLD, 1)
    p.poly(place([(0, 0), (18, -9), (18, 9)]), (235, 200, 150), DARK_BROWN, 2)  # wood
    p.poly(place([(0, 0), (7, -3.5), (7, 3.5)]), INK)  # graphite
    p.poly(place([(64, -9), (71, -9), (71, 9), (64, 9)]), SILVER, DARK_GREY, 2)  # band
    p.poly(place([(71, -9), (80, -9), (80, 9), (71, 9)]), (240, 130, 150), DARK_RED, 2)


def trash(p):
    p.rect(40, 9, 60, 18, None, DARK_GREY, 3)  # handle
    p.rect(20, 17, 80, 26, GREY, DARK_GREY, 2, radius=2)  # lid
    p.poly([(26, 29), (74, 29), (69, 91), (31, 91)], GREY, DARK_GREY, 3)
    for x0, x1 in ((39, 40), (50, 50), (61, 60)):
        p.line([(x0, 38), (x1, 82)], DARK_GREY, 3)


def printer(p):
    p.rect(28, 10, 72, 40, PAPER, INK, 2)  # paper waiting at the back
    p.rect(10, 36, 90, 72, GREY, DARK_GREY, 3, radius=6)
    p.rect(22, 62, 78, 68, DARK_GREY)  # paper slot
    p.ellipse(76, 43, 83, 50, (60, 210, 80))
    p.rect(26, 64, 74, 93, PAPER, INK, 2)  # printed page
    for y in (72, 79, 86):
        p.line([(32, y), (68, y)], GREY, 2)


def check(p):
    p.line([(16, 54), (40, 78), (86, 26)], DARK_GREEN, 20)
    p.line([(16, 54), (40, 78), (86, 26)], GREEN, 14)


def cross(p):
    for a, b in (((20, 20), (80, 80)), ((80, 20), (20, 80))):
        p.line([a, b], DARK_RED, 20)
    for a, b in (((20, 20), (80, 80)), ((80, 20), (20, 80))):
        p.line([a, b], RED, 14)


def ledger(p):
    """The program's own sign: a journal page with income and expense lines and a coin."""
    p.rect(12, 6, 72, 90, PAPER, INK, 5, radius=6)
    for y, colour in ((24, GREEN), (38, GREEN), (52, RED)):
        p.line([(24, y), (60, y)], colour, 7)
    p.ellipse(48, 50, 96, 98, GOLD, DARK_GOLD, 5)
    p.text(72, 75, "$", 34, DARK_GOLD)


def logo(p):
    """250 x 221 units: the sign above the program's name."""
    p.rect(8, 8, 242, 213, (250, 248, 236), (180, 170, 140), 2, radius=14)
    ledger(p.inner(65, 18, 120))
    p.text(125, 160, "Tallomir", 40, DARK_BLUE)
    p.text(125, 192, "Ingresos y Egresos", 15, DARK_GREY, bold=False)


# name, painter, width, height
BITMAPS = [
    ("DIARIO", book, 100, 100),
    ("BACKUP", disk, 100, 100),
    ("HERRAMIENTAS", tools, 100, 100),
    ("AYUDA", question, 100, 100),
    ("SALIR", door, 100, 100),
    ("NUEVO", plus, 50, 50),
    ("EDITAR", pencil, 50, 50),
    ("BORRAR", trash, 50, 50),
    ("IMPRIMIR", printer, 50, 50),
    ("AYUDA1", question, 50, 50),
    ("SALIR1", door, 50, 50),
    ("CONFIRMAR", check, 35, 36),
    ("CANCELAR", cross, 35, 35),
]
ICON_SIZES = (16, 32, 48, 64)
LOGO = ("BVLOGO1", logo, 250, 221)


def paint(painter, width, height, bw=100, bh=100):
    """The painter's picture at width x height as RGBA, drawn large and scaled down."""
    big = Image.new("RGBA", (width * SS, height * SS), (0, 0, 0, 0))
    painter(Pen(big, width, height, bw, bh))
    return big.convert("RGBa").resize((width, height), Image.LANCZOS).convert("RGBA")


def on_key(rgba):
    """Flattens onto the key colour: half-covered pixels blend over the face, the rest are key."""
    out = Image.new("RGB", rgba.size, KEY)
    src, dst = rgba.load(), out.load()
    for y in range(rgba.height):
        for x in range(rgba.width):
            r, g, b, a = src[x, y]
            if a < 128:
                continue
            t = a / 255
            pixel = tuple(round(c * t + f * (1 - t)) for c, f in zip((r, g, b), FACE))
            dst[x, y] = (254, 0, 254) if pixel == KEY else pixel
    return out


def draw_all():
    if Image is None:
        sys.exit("draw.py needs PIL (Debian package python3-pil) to draw")
    (HERE / "bitmaps").mkdir(exist_ok=True)
    (HERE / "icons").mkdir(exist_ok=True)
    (HERE / "images").mkdir(exist_ok=True)
    for name, painter, width, height in BITMAPS:
        on_key(paint(painter, width, height)).save(HERE / "bitmaps" / f"{name}.bmp", "BMP")
    icons = [paint(ledger, s, s) for s in ICON_SIZES]
    for size, image in zip(ICON_SIZES, icons):
        image.save(HERE / "icons" / f"INICIO{size}.png", "PNG", optimize=True)
    icons[-1].save(HERE / "icons" / "INICIO.ico", "ICO", sizes=[(s, s) for s in ICON_SIZES],
                   append_images=icons[:-1])
    name, painter, width, height = LOGO
    on_key(paint(painter, width, height, width, height)).save(
        HERE / "images" / f"{name}.png", "PNG", optimize=True)


# Checks read the files' own headers, not PIL's idea of them.

def check_bmp(path, width, height):
    data = path.read_bytes()
    assert data[:2] == b"BM", f"{path}: no BMP signature"
    w, h = struct.unpack_from("<ii", data, 18)
    planes, bits, compression = struct.unpack_from("<HHI", data, 26)
    assert (w, abs(h)) == (width, height), f"{path}: {w}x{h}, not {width}x{height}"
    assert bits == 24 and compression == 0, f"{path}: {bits} bits, compression {compression}"
    offset = struct.unpack_from("<I", data, 10)[0]
    row = (width * 3 + 3) // 4 * 4
    top = offset + (row * (height - 1) if h > 0 else 0)  # bottom-up rows: the top row is last
    assert tuple(data[top:top + 3][::-1]) == KEY, f"{path}: top-left pixel is not the key colour"


def check_png(path, width, height, colour_type):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path}: no PNG"
    w, h, depth, ctype = struct.unpack_from(">IIBB", data, 16)
    assert (w, h, depth, ctype) == (width, height, 8, colour_type), \
        f"{path}: {w}x{h}, depth {depth}, colour type {ctype}"


def check_ico(path):
    data = path.read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), f"{path}: no icon file"
    sizes = sorted(data[6 + 16 * i] or 256 for i in range(count))
    assert sizes == list(ICON_SIZES), f"{path}: sizes {sizes}"


def check_qrc():
    text = (HERE / "tallomir.qrc").read_text()
    for name, *_ in BITMAPS:
        assert f'<file alias="{name}">bitmaps/{name}.bmp</file>' in text, f"qrc lacks {name}"
    assert '<file alias="INICIO">icons/INICIO.ico</file>' in text, "qrc lacks INICIO"
    assert f'<file alias="{LOGO[0]}">images/{LOGO[0]}.png</file>' in text, "qrc lacks the logo"


def check_all():
    for name, _, width, height in BITMAPS:
        check_bmp(HERE / "bitmaps" / f"{name}.bmp", width, height)
    for size in ICON_SIZES:
        check_png(HERE / "icons" / f"INICIO{size}.png", size, size, 6)  # RGBA
    check_ico(HERE / "icons" / "INICIO.ico")
    name, _, width, height = LOGO
    check_png(HERE / "images" / f"{name}.png", width, height, 2)  # RGB, no alpha
    check_qrc()
    print("resources: all pictures have their names, sizes and depths")


if __name__ == "__main__":
    if "--check" not in sys.argv[1:]:
        draw_all()
    check_all()
