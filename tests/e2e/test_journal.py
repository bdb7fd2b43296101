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


class JournalTest(unittest.TestCase):

    def answer_question(self, s, journal):
        box = harness.wait_for(lambda: (s.active_window() not in (None, journal))
                               and s.active_window(), harness.WAIT, "the question box")
        self.assertIn("Esta Seguro", s.copy_with(box, "ctrl+c"))
        s.key(box, "Return")
        s.wait_active(journal)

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

            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            s.wait_active(main)
            s.key(main, "alt+s")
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
            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            s.wait_active(main)
            s.key(main, "alt+s")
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
            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            s.wait_active(main)
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())

            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(2024, 4, 5), 10, "AGUA", "BANCO", 12.34, 0.0, False)])
            self.assertEqual(help_records(s.folder), [("(b)DIARIO", None)])
            self.assertFalse(os.path.exists(os.path.join(s.folder, "ErrorLog.Htm")))


if __name__ == "__main__":
    unittest.main()
