"""The journal window kept by hand: two entries typed, one edited, one deleted, read back."""

import datetime
import os
import unittest

import dbfread

import harness
from test_help import help_records

MAIN_TITLE = "Tallomir \\? - 1\\.01$"
JOURNAL_TITLE = "^D I A R I O$"
HELP_JOURNAL_TITLE = "^Ayuda \\(b\\)DIARIO$"

# Client-area places of the journal window's controls (pane controls: the tab's corner at
# 10, 420 plus their place on the page).
CONFIRM = (10 + 820, 420 + 220, 50, 50)
LIST_FIRST_ROW = (10 + 300, 100 + 34)
LIST_SECOND_ROW = (10 + 300, 100 + 53)
LIST_ROW_HEIGHT = LIST_SECOND_ROW[1] - LIST_FIRST_ROW[1]
INCOME_TAB = (10 + 60, 420 + 10)
EXPENSE_TAB = (10 + 180, 420 + 10)


def journal_records(folder):
    """(number, date, days, what, how, income, expense, deleted) of every record, in file order."""
    table = dbfread.DBF(os.path.join(folder, "Bases", "Diario.dbf"), encoding="cp1252",
                        load=True)
    rows = [(r, False) for r in table.records] + [(r, True) for r in table.deleted]
    out = []
    for r, deleted in rows:
        out.append((int(r["NUMERO"]), r["FECHA"], int(r["PROXIMO"] or 0), r["QUE"].rstrip(),
                    r["COMO"].rstrip(), float(r["INGRESO"] or 0), float(r["EGRESO"] or 0), deleted))
    return sorted(out)


def leave_journal_and_end(s, journal, main):
    """Alt+S closes the journal window, then Alt+S in the main window ends the program."""
    s.key(journal, "alt+s")
    s.window_gone(JOURNAL_TITLE)
    s.wait_active(main)
    s.key(main, "alt+s")


class JournalTest(unittest.TestCase):

    def answer_question(self, s, journal):
        box = harness.wait_for(lambda: (s.active_window() not in (None, journal))
                               and s.active_window(), harness.WAIT, "the question box")
        self.assertIn("Esta Seguro", s.copy_with(box, "ctrl+c"))
        # Its title is empty, and so is its title bar: not the program's file name.
        self.assertEqual(s.window_name(box).strip(), "")
        s.key(box, "Return")
        s.wait_active(journal)

    def open_journal(self, s, program=None):
        main = s.find_window(MAIN_TITLE, program=program)
        # Keys given while the start-up rebuild runs may be handled inside it: wait.
        s.activate(main)
        s.settle()
        s.key(main, "alt+d")
        journal = s.find_window(JOURNAL_TITLE, program=program)
        s.settle()
        return main, journal

    def highlighted_rows(self, s, journal, rows):
        """The rows of the entry list (0 at the top) not painted in a row colour: the
        selection's highlight. Sampled beside the dates of column 2, where no text reaches."""
        x, y, _, _ = s.geometry(journal)
        row_colours = {(0, 255, 0), (255, 0, 0), (255, 255, 0)}
        found = []
        for row in range(rows):
            top = y + LIST_FIRST_ROW[1] - 4 + LIST_ROW_HEIGHT * row
            colours = s.colours(x + 10 + 99 + 80, top, 12, 8)
            if max(colours, key=colours.get) not in row_colours:
                found.append(row)
        return found

    def test_an_entry_typed_with_enter_alone_is_stored_as_typed(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main, journal = self.open_journal(s)
            s.key(journal, "alt+n")
            s.settle()
            # Date with a two-digit year, days, what, how and amount, each ended by Enter.
            for text in ("01-01-80", "15", "luz", "banco", "45.20"):
                s.type_text(journal, text)
                s.key(journal, "Return")
            s.settle()
            s.screenshot("typed")
            s.click_control(journal, *CONFIRM)
            s.settle()
            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(1980, 1, 1), 15, "LUZ", "BANCO", 45.20, 0.0, False)])

    def test_delete_after_another_copy_deleted_an_entry_above_takes_the_highlighted_one(self):
        with harness.Session(self.id(), 1024, 768) as s:
            first = s.start()
            main, journal = self.open_journal(s, first)
            for day in ("01", "02", "03", "04"):
                s.key(journal, "alt+n")
                s.settle()
                s.type_fields(journal, day + "032024", "30", "entrada " + day, "banco", "10")
                s.click_control(journal, *CONFIRM)
                s.settle()
            # The other copy rebuilds the index files at its start: no journal open meanwhile.
            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE, program=first)
            second = s.start()
            other_main, other = self.open_journal(s, second)
            main, journal = self.open_journal(s, first)

            # This copy edits entry 3, on the third row of the first page.
            s.key(journal, "Home")
            s.click(journal, LIST_FIRST_ROW[0], LIST_FIRST_ROW[1] + 2 * LIST_ROW_HEIGHT)
            s.settle()
            s.key(journal, "alt+e")
            s.settle()
            s.key(journal, "Tab", "Tab", "ctrl+a")
            s.type_text(journal, "editada")

            # Meanwhile the other copy deletes entry 2, above it.
            s.key(other, "Home")
            s.click(other, LIST_FIRST_ROW[0], LIST_FIRST_ROW[1] + LIST_ROW_HEIGHT)
            s.settle()
            s.key(other, "alt+b")
            self.answer_question(s, other)
            s.settle()

            # Both copies' windows stand at the same place: this one comes to the front first.
            s.activate(journal)
            s.click_control(journal, *CONFIRM)
            s.settle()
            s.screenshot("after-save")
            # Entries 1, 3 and 4 are listed; entry 3, the one saved, stays highlighted.
            self.assertEqual(self.highlighted_rows(s, journal, 3), [1])
            s.key(journal, "alt+b")
            self.answer_question(s, journal)
            s.settle()
            s.screenshot("after-delete")

            for program, win, top in ((first, journal, main), (second, other, other_main)):
                s.key(win, "alt+s")
                s.window_gone(JOURNAL_TITLE, program=program)
                s.wait_active(top)
                s.key(top, "alt+s")
                self.assertEqual(program.wait_exit(), 0, program.output())
            deleted = [(r[0], r[3]) for r in journal_records(s.folder) if r[7]]
            self.assertEqual(deleted, [(2, "ENTRADA 02"), (3, "EDITADA")])

    def test_entries_typed_edited_and_deleted_are_stored_and_shown_again(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main = s.find_window(MAIN_TITLE)
            # Keys given while the start-up rebuild runs may be handled inside it: wait.
            s.activate(main)
            s.settle()
            s.key(main, "alt+d")
            journal = s.find_window(JOURNAL_TITLE)
            s.settle()

            s.key(journal, "alt+n")
            s.settle()
            s.type_fields(journal, "15032024", "15", "sueldo", "banco", "1500.50")
            s.click_control(journal, *CONFIRM)
            s.settle()

            s.click(journal, *EXPENSE_TAB)
            s.settle()
            s.key(journal, "alt+n")
            s.settle()
            s.type_fields(journal, "20032024", "30", "luz", "efectivo", "45.20")
            s.screenshot("expense-typed")
            s.click_control(journal, *CONFIRM)
            s.settle()

            # Edit the first entry on the income page.
            s.click(journal, *INCOME_TAB)
            s.click(journal, *LIST_FIRST_ROW)
            s.settle()
            s.key(journal, "alt+e")
            s.settle()
            s.key(journal, "Tab", "Tab", "ctrl+a")
            s.type_text(journal, "sueldo extra")
            s.click_control(journal, *CONFIRM)
            s.settle()
            s.screenshot("journal")

            # Delete the second.
            s.click(journal, *LIST_SECOND_ROW)
            s.settle()
            s.key(journal, "alt+b")
            self.answer_question(s, journal)
            s.settle()
            s.screenshot("after-delete")

            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())

            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(2024, 3, 15), 15, "SUELDO EXTRA", "BANCO", 1500.50, 0.0, False),
                (2, datetime.date(2024, 3, 20), 30, "LUZ", "EFECTIVO", 0.0, 45.20, True),
            ])

            # The next start opens on the entry that remains.
            app = s.start()
            main = s.find_window(MAIN_TITLE)
            # Keys given while the start-up rebuild runs may be handled inside it: wait.
            s.activate(main)
            s.settle()
            s.key(main, "alt+d")
            journal = s.find_window(JOURNAL_TITLE)
            s.settle()
            s.screenshot("reopened")
            s.click(journal, *LIST_FIRST_ROW)
            s.settle()
            s.key(journal, "alt+e")
            s.settle()
            s.key(journal, "Tab", "Tab")
            self.assertEqual(s.copy_text(journal), "SUELDO EXTRA")
            s.click_control(journal, 10 + 910, 420 + 220, 50, 50)  # cancel
            s.settle()
            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(len(journal_records(s.folder)), 2)

    def test_help_opened_from_the_journal_window_leaves_it_working_on_its_own_table(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main = s.find_window(MAIN_TITLE)
            # Keys given while the start-up rebuild runs may be handled inside it: wait.
            s.activate(main)
            s.settle()
            s.key(main, "alt+d")
            journal = s.find_window(JOURNAL_TITLE)
            s.wait_active(journal)
            s.settle()

            s.key(journal, "alt+a")
            help_window = s.find_window(HELP_JOURNAL_TITLE)
            s.wait_active(help_window)
            self.assertEqual(s.window_name(help_window), "Ayuda (b)DIARIO")
            # The journal window's shortcuts do nothing while the help window is in front:
            # Alt+N would leave it in editing mode, Alt+S would close it.
            s.key(help_window, "alt+n")
            s.key(help_window, "alt+s")
            s.settle()
            self.assertEqual(s.find_windows(HELP_JOURNAL_TITLE), [help_window])
            self.assertEqual(s.find_windows(JOURNAL_TITLE), [journal])
            s.screenshot("help-over-journal")
            s.key(help_window, "alt+F4")
            s.window_gone(HELP_JOURNAL_TITLE)
            s.wait_active(journal)

            # Back in browsing mode, on the journal's own table: a new entry is stored.
            s.key(journal, "alt+n")
            s.settle()
            s.type_fields(journal, "05042024", "10", "agua", "banco", "12.34")
            s.click_control(journal, *CONFIRM)
            s.settle()
            s.screenshot("entry-after-help")
            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())

            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(2024, 4, 5), 10, "AGUA", "BANCO", 12.34, 0.0, False)])
            self.assertEqual(help_records(s.folder), [("(b)DIARIO", None)])
            self.assertFalse(os.path.exists(os.path.join(s.folder, "ErrorLog.Htm")))


if __name__ == "__main__":
    unittest.main()
