"""Editing the entry the journal list highlights: right after the window opens, and after another
running copy deleted it."""

import datetime
import fcntl
import os
import struct
import unittest

import harness
import test_journal
from test_journal import CONFIRM, JOURNAL_TITLE, journal_records, leave_journal_and_end

# A record's lock is the byte at this base plus the record's place in the table file.
LOCK_BASE = 0x40000000
DELETED_TEXT = "Otro usuario borró este registro."


def data_files(folder):
    """The paths of the journal's table and of its four index files, in this order (the program
    names them without regard to case)."""
    bases = os.path.join(folder, "Bases")
    on_disk = {name.lower(): name for name in os.listdir(bases)}
    wanted = ["diario.dbf"] + ["0000000%d.cdx" % n for n in range(1, 5)]
    return [os.path.join(bases, on_disk[name]) for name in wanted]


def mark_deleted(folder, recno):
    """Sets the delete mark of record `recno` of the journal as another running copy does: under
    that record's lock, written through to the disk. The lock is a POSIX record lock, which
    the program's open-file-description locks conflict with."""
    path = data_files(folder)[0]
    fd = os.open(path, os.O_RDWR)
    try:
        header_length, record_length = struct.unpack("<HH", os.pread(fd, 4, 8))
        offset = header_length + (recno - 1) * record_length
        lock = LOCK_BASE + offset
        harness.wait_for(lambda: _try_lock(fd, lock), harness.WAIT, "the record lock")
        try:
            os.pwrite(fd, b"*", offset)
            os.fsync(fd)
        finally:
            fcntl.lockf(fd, fcntl.LOCK_UN, 1, lock)
    finally:
        os.close(fd)


def _try_lock(fd, offset):
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, offset)
        return True
    except OSError:
        return False


def table_bytes(folder):
    """{file name: bytes} of the journal's table and index files."""
    contents = {}
    for path in data_files(folder):
        with open(path, "rb") as f:
            contents[os.path.basename(path)] = f.read()
    return contents


class EditingTest(unittest.TestCase):

    open_journal = test_journal.JournalTest.open_journal
    highlighted_rows = test_journal.JournalTest.highlighted_rows

    def active_box(self, s, journal, what):
        return harness.wait_for(lambda: (s.active_window() not in (None, journal))
                                and s.active_window(), harness.WAIT, what)

    def type_entries(self, s, journal, *entries):
        for fields in entries:
            s.key(journal, "alt+n")
            s.settle()
            s.type_fields(journal, *fields)
            s.click_control(journal, *CONFIRM)
            s.settle()

    def told_deleted_elsewhere(self, s, journal):
        """The notice that another user deleted the entry: read, its title empty, closed."""
        box = self.active_box(s, journal, "the notice")
        self.assertIn(DELETED_TEXT, s.copy_with(box, "ctrl+c"))
        self.assertEqual(s.window_name(box).strip(), "")
        s.screenshot("deleted-elsewhere")
        s.key(box, "Return")
        s.wait_active(journal)
        s.settle()

    def test_editar_confirmed_at_once_after_opening_keeps_the_highlighted_entry(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main, journal = self.open_journal(s)
            self.type_entries(s, journal, ("02032024", "15", "luz", "banco", "120.50"),
                              ("09032024", "7", "pan", "caja", "3.25"))
            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            # The table is closed: what the files hold now is what the entries must keep.
            stored = journal_records(s.folder)
            self.assertEqual([r[:5] for r in stored], [
                (1, datetime.date(2024, 3, 2), 15, "LUZ", "BANCO"),
                (2, datetime.date(2024, 3, 9), 7, "PAN", "CAJA")])
            main, journal = self.open_journal(s)
            s.screenshot("opened")
            # The list highlights the last entry: Editar, then confirm with nothing typed.
            s.key(journal, "alt+e")
            s.settle()
            s.click_control(journal, *CONFIRM)
            s.settle()
            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(journal_records(s.folder), stored)

    def test_an_entry_another_copy_deleted_is_neither_edited_nor_deleted_again(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main, journal = self.open_journal(s)
            self.type_entries(s, journal, ("01032024", "30", "uno", "banco", "10"),
                              ("02032024", "30", "dos", "banco", "20"),
                              ("03032024", "30", "tres", "banco", "30"))
            typed = journal_records(s.folder)
            self.assertEqual([(r[0], r[1], r[3]) for r in typed], [
                (1, datetime.date(2024, 3, 1), "UNO"), (2, datetime.date(2024, 3, 2), "DOS"),
                (3, datetime.date(2024, 3, 3), "TRES")])

            # Entry 3, just stored, is highlighted when the other copy deletes it.
            mark_deleted(s.folder, 3)
            before = table_bytes(s.folder)
            s.key(journal, "alt+e")
            s.settle()
            s.key(journal, "Tab", "Tab", "ctrl+a")
            s.type_text(journal, "editada")
            s.click_control(journal, *CONFIRM)
            self.told_deleted_elsewhere(s, journal)
            self.assertEqual(table_bytes(s.folder), before)
            # The list is read again: entries 1 and 2, the first highlighted.
            self.assertEqual(self.highlighted_rows(s, journal, 2), [0])

            # The list now highlights entry 1; the other copy deletes it too, then Borrar here.
            mark_deleted(s.folder, 1)
            before = table_bytes(s.folder)
            s.key(journal, "alt+b")
            box = self.active_box(s, journal, "the question box")
            self.assertIn("Esta Seguro", s.copy_with(box, "ctrl+c"))
            s.key(box, "Return")
            self.told_deleted_elsewhere(s, journal)
            self.assertEqual(table_bytes(s.folder), before)

            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())
            # Entries 1 and 3 as they were typed, marked deleted by the other copy alone.
            self.assertEqual(journal_records(s.folder),
                             [r[:7] + (r[0] in (1, 3),) for r in typed])


if __name__ == "__main__":
    unittest.main()
