"""The backup driven as a user would: Alt+B, the chooser, the option, the box, the copy."""

import datetime
import os
import re
import subprocess
import time
import unittest

import harness

MAIN_TITLE = "Tallomir \\? - 1\\.01$"
# xdotool matches titles without regard to case: the window "Copiar archivos" and the box
# "Copiar Archivos" both match; getwindowname tells them apart.
COPY_TITLE = "^Copiar archivos$"

# Client positions and sizes of the backup window's controls.
BAR = (20, 15, 540, 20)
INCREMENTAL = (20, 90, 120, 28)
CONFIRM = (440, 120, 50, 50)

# Several large files, so that the bar is partly filled for most of the copy.
BIG_FILES = ["grande%d.bin" % n for n in range(1, 7)]
BIG_SIZE = 64 * 1024 * 1024
CONVERT = "/usr/bin/convert"


def pattern(size, seed):
    block = bytes((i * 7 + seed) & 0xFF for i in range(65536))
    return (block * (size // len(block) + 1))[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def plain_files(folder):
    """{relative path: bytes} of the non-hidden regular files of folder, Bases and Ayuda."""
    found = {}
    for sub in ("", "Bases", "Ayuda"):
        base = os.path.join(folder, sub)
        if not os.path.isdir(base):
            continue
        for name in os.listdir(base):
            path = os.path.join(base, name)
            if name.startswith(".") or os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                found[os.path.join(sub, name)] = f.read()
    return found


def pixel(png, x, y):
    """The (r, g, b) colour of a pixel of a saved screenshot."""
    out = subprocess.run([CONVERT, png, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=20).stdout
    return tuple(int(g) for g in re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1]).groups())


def region_colours(png, x, y, width, height):
    """{(r, g, b): number of pixels} of a rectangle of a saved screenshot."""
    return harness.count_colours(subprocess.run(
        [CONVERT, png, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "txt:-"],
        capture_output=True, text=True, timeout=20).stdout)


def intersection(a, b):
    """The common part of two (x, y, width, height) rectangles, or None."""
    left, top = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (left, top, right - left, bottom - top) if right > left and bottom > top else None


def information_box(s):
    """The "Copiar Archivos" box shown before the copy starts, once it is there."""
    return harness.wait_for(
        lambda: [w for w in s.find_windows(COPY_TITLE) if s.window_name(w) == "Copiar Archivos"],
        harness.WAIT, "the information box")[0]


class BackupTest(unittest.TestCase):

    def test_incremental_backup_to_a_typed_folder_copies_every_file_byte_for_byte(self):
        with harness.Session(self.id(), 1024, 768) as s:
            write(os.path.join(s.folder, "notas.txt"), pattern(20000, 1))
            for n, name in enumerate(BIG_FILES):
                write(os.path.join(s.folder, name), pattern(BIG_SIZE, n))
            write(os.path.join(s.folder, "vacio.txt"), b"")
            write(os.path.join(s.folder, ".oculto"), b"hidden")
            write(os.path.join(s.folder, "Otra/dentro.txt"), b"other folder")
            destination = os.path.join(os.path.dirname(s.folder), "copias")
            os.makedirs(destination)

            app = s.start()
            main = s.find_window(MAIN_TITLE)
            s.activate(main)
            s.settle()
            s.key(main, "alt+b")
            window = s.find_window(COPY_TITLE)
            self.assertEqual(s.window_name(window), "Copiar archivos")
            s.screenshot("backup-window")
            s.click_control(window, *INCREMENTAL)
            s.click_control(window, *CONFIRM)

            chooser = s.find_window("^Destino$")
            s.screenshot("chooser")
            # The edit box has the focus: the typed name goes there and Enter accepts it.
            s.type_text(None, destination)
            started = datetime.datetime.now().replace(microsecond=0)
            s.key(None, "Return")
            s.window_gone("^Destino$")

            box = information_box(s)
            s.screenshot("information-box")
            s.key(box, "Return")

            # The copy runs now: screenshots while it does, looked at afterwards.
            x, y, _, _ = s.geometry(window)
            left = (x + BAR[0] + 3, y + BAR[1] + BAR[3] // 2)
            right = (x + BAR[0] + BAR[2] - 5, left[1])
            shots = []
            deadline = time.monotonic() + 240
            while s.find_windows(COPY_TITLE) and time.monotonic() < deadline:
                try:
                    shots.append(s.screenshot("copying"))
                except harness.HarnessError:
                    break
            s.window_gone(COPY_TITLE, timeout=240)
            ended = datetime.datetime.now().replace(microsecond=0)
            self.assertTrue(any(pixel(shot, *left) != pixel(shot, *right) for shot in shots),
                            "no screenshot caught the bar partly filled: %s" % shots)

            subfolders = os.listdir(destination)
            self.assertEqual(len(subfolders), 1, subfolders)
            stamp = subfolders[0]
            self.assertRegex(stamp, r"^\d{14}$")
            taken = datetime.datetime.strptime(stamp, "%Y%m%d%H%M%S")
            self.assertTrue(started - datetime.timedelta(seconds=2) <= taken <= ended, stamp)

            copied = plain_files(os.path.join(destination, stamp))
            original = plain_files(s.folder)
            self.assertEqual(sorted(copied), sorted(original))
            for name in original:
                self.assertTrue(copied[name] == original[name], name)
            self.assertIn("grande6.bin", copied)
            self.assertEqual(copied["vacio.txt"], b"")
            self.assertFalse(os.path.exists(os.path.join(destination, stamp, ".oculto")))
            self.assertFalse(os.path.exists(os.path.join(destination, stamp, "Otra")))

            self.assertTrue(app.running())
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def test_simple_backup_replaces_a_planted_link_keeps_case_twins_and_repaints_the_window(self):
        with harness.Session(self.id(), 1024, 768) as s:
            write(os.path.join(s.folder, "notas.txt"), pattern(20000, 1))
            write(os.path.join(s.folder, "caso.txt"), pattern(9000, 2))
            write(os.path.join(s.folder, "CASO.TXT"), pattern(12000, 3))
            for n, name in enumerate(BIG_FILES[:4]):
                write(os.path.join(s.folder, name), pattern(BIG_SIZE, n))
            scratch = os.path.dirname(s.folder)
            destination = os.path.join(scratch, "copias")
            outside = os.path.join(scratch, "fuera")
            write(os.path.join(outside, "ajeno.txt"), b"not the backup's")
            os.makedirs(os.path.join(destination, "BackUp"))
            os.symlink(os.path.join(outside, "ajeno.txt"),
                       os.path.join(destination, "BackUp", "notas.txt"))

            app = s.start()
            main = s.find_window(MAIN_TITLE)
            s.activate(main)
            s.settle()
            s.key(main, "alt+b")
            window = s.find_window(COPY_TITLE)
            s.settle()
            x, y, width, height = s.geometry(window)
            # Part of the window where nothing changes during the copy: right of the options,
            # left of the buttons, under the label.
            still = (x + 145, y + 66, 435 - 145, height - 66)
            before = s.screenshot("backup-window")
            s.click_control(window, *CONFIRM)

            s.find_window("^Destino$")
            s.type_text(None, destination)
            s.key(None, "Return")
            s.window_gone("^Destino$")

            box = information_box(s)
            covered = intersection(still, s.frame_geometry(box))
            self.assertIsNotNone(covered, "the box does not cover the window")
            expected = region_colours(before, *covered)
            s.screenshot("information-box")
            s.key(box, "Return")

            # The area the box covered shows the window again while the copy still runs.
            left = (x + BAR[0] + 3, y + BAR[1] + BAR[3] // 2)
            right = (x + BAR[0] + BAR[2] - 5, left[1])
            repainted = None
            deadline = time.monotonic() + 240
            # A search that runs while the box is being destroyed can miss every window: the
            # copy is over only when the window is missed three times in a row.
            missed = 0
            while repainted is None and missed < 3 and time.monotonic() < deadline:
                if not s.find_windows(COPY_TITLE):
                    missed += 1
                    continue
                missed = 0
                try:
                    shot = s.screenshot("copying")
                except harness.HarnessError:
                    break
                if pixel(shot, *left) != pixel(shot, *right) and \
                        region_colours(shot, *covered) == expected:
                    repainted = shot
            self.assertIsNotNone(repainted, "the closed box stayed drawn over the window")
            s.window_gone(COPY_TITLE, timeout=240)

            with open(os.path.join(outside, "ajeno.txt"), "rb") as f:
                self.assertEqual(f.read(), b"not the backup's")
            self.assertEqual(os.listdir(outside), ["ajeno.txt"])
            backup = os.path.join(destination, "BackUp")
            self.assertFalse(os.path.islink(os.path.join(backup, "notas.txt")))
            copied = plain_files(backup)
            original = plain_files(s.folder)
            self.assertEqual(sorted(copied), sorted(original))
            for name in original:
                self.assertTrue(copied[name] == original[name], name)
            self.assertIn("caso.txt", copied)
            self.assertIn("CASO.TXT", copied)
            self.assertEqual(sorted(n for n in os.listdir(backup) if n.startswith(".")), [])

            self.assertTrue(app.running())
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def test_the_window_opens_on_confirm_and_the_chooser_takes_the_name_as_typed(self):
        with harness.Session(self.id(), 1024, 768) as s:
            write(os.path.join(s.folder, "notas.txt"), pattern(20000, 1))
            scratch = os.path.dirname(s.folder)
            # "copias" is the neighbour that a trimmed name would lead to.
            neighbour = os.path.join(scratch, "copias")
            blank = os.path.join(scratch, "copias ")
            os.makedirs(os.path.join(neighbour, "BackUp"))
            write(os.path.join(neighbour, "BackUp", "notas.txt"), b"the neighbour's")
            os.makedirs(blank)

            app = s.start()
            main = s.find_window(MAIN_TITLE)
            s.activate(main)
            s.settle()
            s.key(main, "alt+b")
            window = s.find_window(COPY_TITLE)
            s.settle()
            # The confirm button has the focus: Space presses it.
            s.key(window, "space")
            s.find_window("^Destino$")
            # Read as two folders, "copias\\BackUp" would name the neighbour's BackUp; it is
            # no folder here.
            s.type_text(None, neighbour + "\\BackUp")
            s.key(None, "Return")
            refusal = harness.wait_for(
                lambda: [w for w in s.find_windows("^Destino$") if s.window_name(w) == "Destino"
                         and s.frame_geometry(w)[2] < 400], harness.WAIT, "the Incorrecto box")[0]
            s.screenshot("incorrecto")
            self.assertEqual(s.copy_with(refusal, "ctrl+c").split("\n")[1], "Destino")
            s.key(refusal, "Return")
            s.settle()
            chooser = s.find_window("^Destino$")
            s.activate(chooser)
            s.key(None, "ctrl+a")
            s.type_text(None, blank)
            s.key(None, "Return")
            s.window_gone("^Destino$")

            box = information_box(s)
            s.key(box, "Return")
            s.window_gone(COPY_TITLE, timeout=240)

            with open(os.path.join(blank, "BackUp", "notas.txt"), "rb") as f:
                self.assertEqual(f.read(), pattern(20000, 1))
            with open(os.path.join(neighbour, "BackUp", "notas.txt"), "rb") as f:
                self.assertEqual(f.read(), b"the neighbour's")
            self.assertTrue(app.running())
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
