"""The index rebuild on "&Herramientas", alone and with a second copy in the same folder."""

import datetime
import os
import struct
import unittest

import harness
from test_startup import DIARIO_FIELDS, MAIN_TITLE, ayuda_bytes, read, write

JOURNAL_TITLE = "^D I A R I O$"
ERROR_TITLE = "^Program Error$"
INDEX_FILES = ["Bases/00000001.cdx", "Bases/00000002.cdx", "Bases/00000003.cdx",
               "Bases/00000004.cdx", "Ayuda/ayuda01.cdx"]
NEW_FPT_HEADER = (struct.pack(">II", 16, 64) + b"Vorlane").ljust(512, b"\0") + (
    b"FlexFile3\x03").ljust(512, b"\0")


def journal_bytes(entries):
    """A journal table holding entries (number, date, days, how, what, income, expense).

    Header of the documented layout: version 03, date, record count, header length 258,
    record length 257, field descriptors, 0D 00; each record a blank delete flag and the fields
    in their widths (numbers right-aligned, dates as yyyymmdd, texts padded with blanks); 1A.
    """
    header = bytes([0x03, 124, 12, 1]) + struct.pack("<IHH", len(entries), 258, 257) + bytes(20)
    for name, kind, width, decimals in DIARIO_FIELDS:
        header += name.encode().ljust(11, b"\0") + kind.encode() + bytes(4) + bytes(
            [width, decimals]) + bytes(14)
    header += b"\x0d\x00"
    records = b""
    for number, date, days, how, what, income, expense in entries:
        records += b" " + b"%15d" % number + date.strftime("%Y%m%d").encode() + b"%3d" % days
        records += how.encode("cp1252").ljust(100) + what.encode("cp1252").ljust(100)
        records += b"%15.2f" % income + b"%15.2f" % expense
    return header + records + b"\x1a"


ENTRIES = [
    (1, datetime.date(2024, 3, 15), 30, "BANCO", "SUELDO", 1500.5, 0),
    (2, datetime.date(2024, 1, 2), 15, "EFECTIVO", "LUZ", 0, 45.2),
    (3, datetime.date(2024, 2, 29), 0, "TARJETA", "A\xd1O NUEVO", 0, 120),
    (4, datetime.date(2023, 12, 31), 7, "BANCO", "LUZ", 10, 0),
]


def indexes(folder):
    """{index file: (mtime_ns, bytes)}."""
    out = {}
    for name in INDEX_FILES:
        path = os.path.join(folder, name)
        out[name] = (os.stat(path).st_mtime_ns, read(path))
    return out


def error_entries(folder):
    path = os.path.join(folder, "ErrorLog.Htm")
    if not os.path.exists(path):
        return 0
    return read(path).decode("cp1252").count('<p class="updated">')


class IndicesTest(unittest.TestCase):

    def prepare(self, s):
        write(os.path.join(s.folder, "Bases/DIARIO.DBF"), journal_bytes(ENTRIES))
        write(os.path.join(s.folder, "Ayuda/AYUDA.DBF"), ayuda_bytes(datetime.date(2024, 12, 1)))
        write(os.path.join(s.folder, "Ayuda/AYUDA.fpt"), NEW_FPT_HEADER)

    def start_main(self, s):
        app = s.start()
        main = s.find_window(MAIN_TITLE, program=app)
        s.activate(main)
        s.settle()
        return app, main

    def rebuild(self, s, main, before):
        """Alt+H in the main window; waits until every index file has been written anew."""
        s.key(main, "alt+h")
        harness.wait_for(lambda: all(os.stat(os.path.join(s.folder, n)).st_mtime_ns != before[n][0]
                                     for n in INDEX_FILES), harness.WAIT, "the index rebuild")
        s.settle()
        return indexes(s.folder)

    def open_journal(self, s, app, main):
        s.key(main, "alt+d")
        journal = s.find_window(JOURNAL_TITLE, program=app)
        s.wait_active(journal)
        s.settle()
        return journal

    def close_journal(self, s, app, journal, main):
        s.key(journal, "alt+s")
        s.window_gone(JOURNAL_TITLE, program=app)
        s.wait_active(main)

    def end_with_error_box(self, s, app, *expected):
        box = s.find_window(ERROR_TITLE, program=app)
        s.screenshot("error-box")
        shown = s.copy_with(box, "ctrl+c")
        for text in expected:
            self.assertIn(text, shown)
        s.key(box, "Return")
        self.assertEqual(app.wait_exit(), 0, app.output())

    def test_herramientas_twice_writes_the_same_bytes_and_the_program_goes_on(self):
        with harness.Session(self.id(), 1024, 768) as s:
            self.prepare(s)
            app, main = self.start_main(s)
            at_start = indexes(s.folder)
            first = self.rebuild(s, main, at_start)
            second = self.rebuild(s, main, first)
            for name in INDEX_FILES:
                self.assertTrue(first[name][1] == second[name][1], name)
                self.assertTrue(at_start[name][1] == first[name][1], name)

            journal = self.open_journal(s, app, main)
            s.screenshot("journal")
            self.close_journal(s, app, journal, main)
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(error_entries(s.folder), 0)
            self.assertEqual(read(os.path.join(s.folder, "Bases/DIARIO.DBF")),
                             journal_bytes(ENTRIES))

    def test_alt_h_does_nothing_while_the_journal_window_is_open(self):
        with harness.Session(self.id(), 1024, 768) as s:
            self.prepare(s)
            app, main = self.start_main(s)
            before = indexes(s.folder)
            journal = self.open_journal(s, app, main)
            # In the journal window, and with the disabled main window asked to the front.
            s.key(journal, "alt+h")
            s.settle()
            s.request_activation(main)
            s.settle()
            s.key(None, "alt+h")
            s.settle()
            self.assertEqual(indexes(s.folder), before)
            self.assertEqual(s.find_windows(ERROR_TITLE), [])
            self.assertTrue(app.running())

            self.close_journal(s, app, s.find_window(JOURNAL_TITLE, program=app), main)
            after = self.rebuild(s, main, before)
            self.assertEqual({n: v[1] for n, v in after.items()},
                             {n: v[1] for n, v in before.items()})
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(error_entries(s.folder), 0)

    def test_a_copy_started_while_another_shows_the_journal_ends_and_the_other_goes_on(self):
        with harness.Session(self.id(), 1024, 768) as s:
            self.prepare(s)
            first, first_main = self.start_main(s)
            journal = self.open_journal(s, first, first_main)
            before = indexes(s.folder)

            second = s.start()
            self.end_with_error_box(s, second, "Called from INDICES(", "Called from MAIN(")
            self.assertEqual(error_entries(s.folder), 1)
            # The held table's index files are not touched, nor those after it.
            self.assertEqual(indexes(s.folder), before)

            self.assertTrue(first.running())
            self.close_journal(s, first, journal, first_main)
            self.rebuild(s, first_main, before)
            s.key(first_main, "alt+s")
            self.assertEqual(first.wait_exit(), 0, first.output())
            self.assertEqual(error_entries(s.folder), 1)
            self.assertEqual(read(os.path.join(s.folder, "Bases/DIARIO.DBF")),
                             journal_bytes(ENTRIES))

    def test_herramientas_while_another_copy_shows_the_journal_ends_this_copy_only(self):
        with harness.Session(self.id(), 1024, 768) as s:
            self.prepare(s)
            first, first_main = self.start_main(s)
            second, second_main = self.start_main(s)
            journal = self.open_journal(s, second, second_main)
            before = indexes(s.folder)

            s.key(first_main, "alt+h")
            self.end_with_error_box(s, first, "Called from INDICES(")
            self.assertEqual(error_entries(s.folder), 1)
            self.assertEqual(indexes(s.folder), before)

            self.assertTrue(second.running())
            self.close_journal(s, second, journal, second_main)
            self.rebuild(s, second_main, before)
            s.key(second_main, "alt+s")
            self.assertEqual(second.wait_exit(), 0, second.output())
            self.assertEqual(error_entries(s.folder), 1)


if __name__ == "__main__":
    unittest.main()
