"""The journal window kept by hand: two entries typed, one edited, one deleted, read back."""

import datetime
import os
import time
import unittest

import dbfread

import harness

MAIN_TITLE = "Tallomir \\? - 1\\.01$"
JOURNAL_TITLE = "^D I A R I O$"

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

    def settle(self):
        time.sleep(0.3)

    def type_entry(self, s, wid, date, days, what, how, amount):
        """The pane of the visible page after "&Nuevo": focus on its date picker."""
        s.type_text(wid, date)
        s.key(wid, "Tab")
        s.type_text(wid, days)
        s.key(wid, "Tab")
        s.type_text(wid, what)
        s.key(wid, "Tab")
        s.type_text(wid, how)
        s.key(wid, "Tab")
        s.type_text(wid, amount)
        self.settle()

    def answer_question(self, s, journal):
        box = harness.wait_for(lambda: (s.active_window() not in (None, journal))
                               and s.active_window(), 10, "the question box")
        s.key(box, "ctrl+c")
        self.assertIn("Esta Seguro", s.clipboard())
        s.key(box, "Return")
        harness.wait_for(lambda: s.active_window() == journal, 10, "the journal window back")

    def test_entries_typed_edited_and_deleted_are_stored_and_shown_again(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main = s.find_window(MAIN_TITLE)
            s.key(main, "alt+d")
            journal = s.find_window(JOURNAL_TITLE)
            self.settle()

            s.key(journal, "alt+n")
            self.settle()
            self.type_entry(s, journal, "15032024", "15", "sueldo", "banco", "1500.50")
            s.click_control(journal, *CONFIRM)
            self.settle()

            s.click(journal, *EXPENSE_TAB)
            self.settle()
            s.key(journal, "alt+n")
            self.settle()
            self.type_entry(s, journal, "20032024", "30", "luz", "efectivo", "45.20")
            s.screenshot("expense-typed")
            s.click_control(journal, *CONFIRM)
            self.settle()

            # Edit the first entry on the income page.
            s.click(journal, *INCOME_TAB)
            s.click(journal, *LIST_FIRST_ROW)
            self.settle()
            s.key(journal, "alt+e")
            self.settle()
            s.key(journal, "Tab", "Tab", "ctrl+a")
            s.type_text(journal, "sueldo extra")
            s.click_control(journal, *CONFIRM)
            self.settle()
            s.screenshot("journal")

            # Delete the second.
            s.click(journal, *LIST_SECOND_ROW)
            self.settle()
            s.key(journal, "alt+b")
            self.answer_question(s, journal)
            self.settle()
            s.screenshot("after-delete")

            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())

            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(2024, 3, 15), 15, "SUELDO EXTRA", "BANCO", 1500.50, 0.0, False),
                (2, datetime.date(2024, 3, 20), 30, "LUZ", "EFECTIVO", 0.0, 45.20, True),
            ])

            # The next start opens on the entry that remains.
            app = s.start()
            main = s.find_window(MAIN_TITLE)
            s.key(main, "alt+d")
            journal = s.find_window(JOURNAL_TITLE)
            self.settle()
            s.screenshot("reopened")
            s.click(journal, *LIST_FIRST_ROW)
            self.settle()
            s.key(journal, "alt+e")
            self.settle()
            s.key(journal, "Tab", "Tab")
            self.assertEqual(s.copy_text(journal), "SUELDO EXTRA")
            s.click_control(journal, 10 + 910, 420 + 220, 50, 50)  # cancel
            self.settle()
            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(len(journal_records(s.folder)), 2)


if __name__ == "__main__":
    unittest.main()
