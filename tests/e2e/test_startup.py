"""The program's start, its data files and its end, driven as a user would."""

import datetime
import os
import struct
import subprocess
import time
import unittest

import harness

MAIN_TITLE = "Tallomir \\? - 1\\.01$"


def dbf_bytes(fields, version, date):
    """A new, empty table file written out from the documented layout.

    fields: (name, type, width, decimals); header: version, date (year - 1900, month, day),
    record count 0, header length 32 + 32 * n + 2, record length 1 + widths, zeros to 31;
    descriptors of 32 bytes (name zero-padded to 11, type, 4 zeros, width, decimals, 14 zeros);
    then 0D 00 and the end-of-file mark 1A.
    """
    header_length = 32 + 32 * len(fields) + 2
    record_length = 1 + sum(f[2] for f in fields)
    out = bytes([version, date.year - 1900, date.month, date.day]) + struct.pack(
        "<IHH", 0, header_length, record_length) + bytes(20)
    for name, kind, width, decimals in fields:
        out += name.encode().ljust(11, b"\0") + kind.encode() + bytes(4) + bytes(
            [width, decimals]) + bytes(14)
    return out + b"\x0d\x00\x1a"


DIARIO_FIELDS = [("NUMERO", "N", 15, 0), ("FECHA", "D", 8, 0), ("PROXIMO", "N", 3, 0),
                 ("COMO", "C", 100, 0), ("QUE", "C", 100, 0), ("INGRESO", "N", 15, 2),
                 ("EGRESO", "N", 15, 2)]
AYUDA_FIELDS = [("NOMBREPRO", "C", 50, 0), ("DESC", "M", 10, 0)]


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")


def source_line(unit, text):
    """The number of the first line of src/UNIT that holds TEXT: where a call stands."""
    with open(os.path.join(SOURCE, unit), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if text in line:
                return number
    raise AssertionError("%r is not in %s" % (text, unit))


def diario_bytes(date):
    return dbf_bytes(DIARIO_FIELDS, 0x03, date)


def ayuda_bytes(date):
    return dbf_bytes(AYUDA_FIELDS, 0xF5, date)


# A new memo file: next free block 16, block size 64 (big-endian), "Vorlane", zeros to 511,
# "FlexFile3", 03, zeros to 1023.
NEW_FPT = (struct.pack(">II", 16, 64) + b"Vorlane").ljust(512, b"\0") + (
    b"FlexFile3\x03").ljust(512, b"\0")

OLD_DATE = datetime.date(2001, 2, 3)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def data_files(folder):
    """The tables and memo files under folder (index files are rebuilt at every start)."""
    return {k: v for k, v in harness.files_under(folder).items()
            if not k.lower().endswith(".cdx") and k != "ErrorLog.Htm"}


class StartupTest(unittest.TestCase):

    def start_and_quit(self, s, label):
        """Starts the program, waits for its main window, ends it with Alt+S."""
        app = s.start()
        wid = s.find_window(MAIN_TITLE)
        s.activate(wid)
        s.settle()
        s.screenshot(label)
        s.key(wid, "alt+s")
        self.assertEqual(app.wait_exit(), 0, app.output())
        return wid

    def assertFrame(self, s, wid, expected):
        # The client area is sized once the window manager has told the frame's size.
        try:
            harness.wait_for(lambda: s.frame_geometry(wid) == expected, 30, "the frame")
        except harness.HarnessError:
            self.assertEqual(s.frame_geometry(wid), expected)

    def assertCreatedToday(self, data, expected_for):
        # The header's date is the day of creation: today, or yesterday across midnight.
        today = datetime.date.today()
        self.assertIn(data, [expected_for(today), expected_for(today - datetime.timedelta(1))])

    def test_first_start_in_an_empty_folder_creates_both_folders_and_three_files(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            wid = s.find_window(MAIN_TITLE)
            self.assertEqual(s.window_name(wid), "\u00bf Tallomir ? - 1.01")
            self.assertFrame(s, wid, (0, 0, 1024, 768))
            # Pixels are read once the window has been painted.
            s.activate(wid)
            s.settle()
            s.screenshot("main")
            x, y, _, _ = s.geometry(wid)
            # The logo's key colour shows the window's background; the link is pure blue.
            background = s.pixel(x + 300, y + 400)
            self.assertEqual(s.pixel(x + 362, y + 234), background)
            self.assertNotEqual(s.pixel(x + 362 + 125, y + 234 + 110), background)
            self.assertGreater(s.colours(x + 10, y + 665, 200, 30).get((0, 0, 255), 0), 50)
            s.key(wid, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())
            files = data_files(s.folder)
            self.assertEqual(sorted(files), ["Ayuda/AYUDA.DBF", "Ayuda/AYUDA.fpt",
                                             "Bases/DIARIO.DBF"])
            diario = files["Bases/DIARIO.DBF"][2]
            self.assertEqual(len(diario), 259)
            self.assertEqual(diario[8:12], bytes([0x02, 0x01, 0x01, 0x01]))
            self.assertEqual(diario[256:259], b"\x0d\x00\x1a")
            self.assertCreatedToday(diario, diario_bytes)
            ayuda = files["Ayuda/AYUDA.DBF"][2]
            self.assertEqual(len(ayuda), 99)
            self.assertCreatedToday(ayuda, ayuda_bytes)
            self.assertEqual(files["Ayuda/AYUDA.fpt"][2], NEW_FPT)
            # An independent reader sees the journal's structure and no record.
            out = subprocess.run(
                ["/usr/bin/python3", "-c",
                 "import dbfread,sys; t=dbfread.DBF(sys.argv[1]);"
                 "print([(f.name,f.type,f.length,f.decimal_count) for f in t.fields]);"
                 "print(len(list(t)))",
                 os.path.join(s.folder, "Bases/DIARIO.DBF")],
                capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.splitlines(),
                             [repr([(n, t, w, d) for n, t, w, d in DIARIO_FIELDS]), "0"])

    def test_second_start_touches_no_data_file(self):
        with harness.Session(self.id(), 1024, 768) as s:
            self.start_and_quit(s, "first")
            before = data_files(s.folder)
            time.sleep(1.1)
            self.start_and_quit(s, "second")
            self.assertEqual(data_files(s.folder), before)

    def test_a_journal_in_lower_case_counts_as_present(self):
        with harness.Session(self.id(), 1024, 768) as s:
            write(os.path.join(s.folder, "bases/diario.dbf"), diario_bytes(OLD_DATE))
            self.start_and_quit(s, "main")
            files = data_files(s.folder)
            self.assertEqual(sorted(files), ["Ayuda/AYUDA.DBF", "Ayuda/AYUDA.fpt",
                                             "bases/diario.dbf"])
            self.assertEqual(files["bases/diario.dbf"][2], diario_bytes(OLD_DATE))

    def test_a_missing_help_table_is_created_alone_with_a_new_memo_file(self):
        with harness.Session(self.id(), 1024, 768) as s:
            write(os.path.join(s.folder, "Bases/DIARIO.DBF"), diario_bytes(OLD_DATE))
            write(os.path.join(s.folder, "Ayuda/AYUDA.fpt"), b"\x55" * 3000)
            journal_before = os.stat(os.path.join(s.folder, "Bases/DIARIO.DBF")).st_mtime_ns
            self.start_and_quit(s, "main")
            files = data_files(s.folder)
            self.assertEqual(files["Bases/DIARIO.DBF"][:2][1], journal_before)
            self.assertEqual(files["Bases/DIARIO.DBF"][2], diario_bytes(OLD_DATE))
            self.assertCreatedToday(files["Ayuda/AYUDA.DBF"][2], ayuda_bytes)
            self.assertEqual(files["Ayuda/AYUDA.fpt"][2], NEW_FPT)

    def test_a_folder_where_nothing_can_be_created_ends_with_the_error_box(self):
        with harness.Session(self.id(), 1024, 768) as s:
            # Files where the folders should be: neither folder nor table can be made.
            write(os.path.join(s.folder, "Bases"), b"")
            write(os.path.join(s.folder, "Ayuda"), b"")
            app = s.start()
            box = s.find_window("^Program Error$")
            s.screenshot("error-box")
            shown = s.copy_with(box, "ctrl+c")
            self.assertIn("BASES\\DIARIO.DBF", shown)
            # Each frame names the line of the call that failed in it.
            called_from = [line for line in shown.splitlines() if line.startswith("Called from")]
            self.assertEqual(called_from, [
                "Called from CREARBASES(%d)" % source_line("creadbf.cpp",
                                                           'createTable(CBASES + "Diario.DBF"'),
                "Called from (b)MAIN(%d)" % source_line("main.cpp", "CREARBASES();"),
                "Called from MAIN(%d)" % source_line("main.cpp", 'window("Principal").activate()'),
            ])
            s.key(box, "Return")
            self.assertEqual(app.wait_exit(), 0, app.output())
            log = read(os.path.join(s.folder, "ErrorLog.Htm")).decode("cp1252")
            self.assertEqual(log.count('<p class="updated">'), 1)
            self.assertIn("BASES\\DIARIO.DBF", log)
            self.assertEqual(sorted(harness.files_under(s.folder)), ["Ayuda", "Bases",
                                                                      "ErrorLog.Htm"])

    def test_a_help_table_without_its_memo_file_ends_with_the_error_box_at_every_start(self):
        with harness.Session(self.id(), 1024, 768) as s:
            write(os.path.join(s.folder, "Bases/DIARIO.DBF"), diario_bytes(OLD_DATE))
            write(os.path.join(s.folder, "Ayuda/AYUDA.DBF"), ayuda_bytes(OLD_DATE))
            for start in (1, 2):
                app = s.start()
                box = s.find_window("^Program Error$")
                s.screenshot("error-box-%d" % start)
                shown = s.copy_with(box, "ctrl+c")
                self.assertIn("Called from INDICES(", shown)
                # The memo file is named as the program names its files.
                self.assertIn(": Ayuda\\Ayuda.fpt (DOS Error 2)", shown)
                s.key(box, "Return")
                self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertFalse(os.path.exists(os.path.join(s.folder, "Ayuda/AYUDA.fpt")))
            log = read(os.path.join(s.folder, "ErrorLog.Htm")).decode("cp1252")
            self.assertEqual(log.count('<p class="updated">'), 2)
            self.assertIn("AYUDA", log.upper())

    def test_a_larger_screen_gets_the_window_centred(self):
        with harness.Session(self.id(), 1280, 1024) as s:
            app = s.start()
            wid = s.find_window(MAIN_TITLE)
            self.assertFrame(s, wid, (128, 128, 1024, 768))
            s.screenshot("centred")
            s.key(wid, "alt+s")
            self.assertEqual(app.wait_exit(), 0)

    def test_a_small_screen_is_refused_and_nothing_is_created(self):
        with harness.Session(self.id(), 800, 600) as s:
            app = s.start()
            box = s.find_window("^Error al iniciar el programa$")
            s.screenshot("refused")
            self.assertIn("El programa necesita una definici\u00f3n de 1024x768",
                          s.copy_with(box, "ctrl+c"))
            self.assertEqual(s.find_windows(MAIN_TITLE), [])
            s.key(box, "Return")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(harness.files_under(s.folder), {})
            self.assertEqual(os.listdir(s.folder), [])

    def test_the_clock_item_ticks_while_the_date_item_stays(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            wid = s.find_window(MAIN_TITLE)
            s.activate(wid)
            s.settle()
            x, y, _, height = s.geometry(wid)
            # Items along the bottom: credit 864 wide from the left, clock 70, date 90; inside
            # their sunken borders, above the window's lower edge.
            clock = (x + 864 + 3, y + height - 20, 64, 16)
            date = (x + 934 + 3, y + height - 20, 80, 16)
            first_clock, first_date = s.colours(*clock), s.colours(*date)
            self.assertGreater(len(first_date), 1, "the date item shows nothing")
            harness.wait_for(lambda: s.colours(*clock) != first_clock, harness.WAIT,
                             "the clock to change")
            s.screenshot("ticked")
            self.assertEqual(s.colours(*date), first_date)
            s.key(wid, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())

    def test_every_way_of_ending_gives_exit_code_0(self):
        ways = {
            "alt+s": lambda s, wid: s.key(wid, "alt+s"),
            "alt+f4": lambda s, wid: s.key(wid, "alt+F4"),
            "close box": lambda s, wid: s.close_window(wid),
            # "&Salir" is the fifth 150-pixel button of the toolbar at the top.
            "click on Salir": lambda s, wid: s.click_control(wid, 2 + 4 * 150, 3, 150, 150),
        }
        for name, end in ways.items():
            with self.subTest(name), harness.Session(self.id() + "." + name, 1024, 768) as s:
                app = s.start()
                wid = s.find_window(MAIN_TITLE)
                s.activate(wid)
                s.settle()
                end(s, wid)
                self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
