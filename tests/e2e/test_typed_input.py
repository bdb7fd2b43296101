"""What a user types, pastes and clicks into the journal's pane is what is stored: decimal commas,
dates typed and pasted alike, refused dates that keep the focus, Alt keys that type nothing, and
Enter walking the pane up to the confirm button."""

import datetime
import subprocess
import unittest

import harness
import test_journal
from test_journal import CONFIRM, journal_records, leave_journal_and_end

# Client-area places of the income pane's boxes (the tab's corner at 10, 420 plus their place).
COMO_BOX = (10 + 100, 420 + 190, 300, 24)
CUANTO_BOX = (10 + 100, 420 + 240, 100, 24)


class TypedInputTest(unittest.TestCase):

    open_journal = test_journal.JournalTest.open_journal

    def paste(self, s, wid, text):
        s.set_clipboard(text)
        s.key(wid, "ctrl+v")
        s.settle()

    def set_primary_selection(self, s, text):
        """What a middle click pastes on X: the primary selection, served by xclip."""
        p = subprocess.Popen([harness.XCLIP, "-selection", "primary", "-i"], env=s.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        p.communicate(text.encode("utf-8"), timeout=harness.WAIT)
        s._processes.append(p)

    def test_pasted_date_comma_amount_and_pasted_lines_are_stored_as_shown(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main, journal = self.open_journal(s)
            s.key(journal, "alt+n")
            s.settle()
            # The date pasted with slashes and a two-digit year, Enter takes it.
            self.paste(s, journal, "15/03/24")
            s.key(journal, "Return")
            s.type_text(journal, "30")
            s.key(journal, "Return")
            # "Z", a line end and more, pasted before the "Z" of "LUZ"; Alt+S types nothing
            # (and, editing, does not close the window).
            s.type_text(journal, "luz")
            s.key(journal, "Left")
            self.paste(s, journal, "Z\nxx")
            s.key(journal, "alt+s")
            s.key(journal, "Return")
            # The X selection's first line, by the middle button.
            self.set_primary_selection(s, "banco\nzz")
            s.click_control(journal, *COMO_BOX, button=2)
            s.settle()
            s.key(journal, "Return")
            # A decimal comma; Alt+1 types nothing.
            s.type_text(journal, "45,20")
            s.key(journal, "alt+1")
            s.settle()
            s.screenshot("typed")
            # Enter walks the value lists, passes the "+" buttons and presses confirm.
            s.key(journal, "Return", "Return", "Return")
            s.settle()
            self.assertEqual(journal_records(s.folder), [])
            s.key(journal, "Return")
            s.settle()
            s.screenshot("stored")
            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(2024, 3, 15), 30, "LUZZ", "BANCO", 45.20, 0.0, False)])

    def test_a_refused_date_keeps_the_focus_and_a_confirm_click_stores_nothing(self):
        with harness.Session(self.id(), 1024, 768) as s:
            app = s.start()
            main, journal = self.open_journal(s)
            s.key(journal, "alt+n")
            s.settle()
            # 31 February: refused by Enter, and the confirm click does nothing.
            s.type_text(journal, "31022024")
            s.key(journal, "Return")
            s.click_control(journal, *CONFIRM)
            s.settle()
            self.assertEqual(journal_records(s.folder), [])
            self.assertEqual(s.copy_text(journal), "31-02-2024")
            # Esc gives the held date back; Alt+2 Alt+5 type no day.
            s.key(journal, "Escape", "Home", "alt+2", "alt+5")
            # A three-digit year is refused by Tab and by a click elsewhere; one more digit
            # makes the year 1980.
            s.type_text(journal, "01-01-198")
            s.key(journal, "Tab")
            s.click_control(journal, *CUANTO_BOX)
            s.settle()
            self.assertEqual(s.copy_text(journal), "01-01-198")
            s.type_text(journal, "0")
            s.key(journal, "Return")
            s.type_text(journal, "1,5")  # one day: the days take no decimals
            s.key(journal, "Return")
            s.type_text(journal, "agua")
            s.key(journal, "Return")
            s.type_text(journal, "banco")
            s.key(journal, "Return")
            s.type_text(journal, ".5")
            s.key(journal, "Return")
            s.settle()
            s.screenshot("first")
            s.click_control(journal, *CONFIRM)
            s.settle()

            # A pasted impossible date is not stored either, however the confirm is clicked.
            s.key(journal, "alt+n")
            s.settle()
            self.paste(s, journal, "31-02-2024")
            s.click_control(journal, *CONFIRM)
            s.settle()
            self.assertEqual(s.copy_text(journal), "31-02-2024")
            s.key(journal, "Escape", "alt+2", "alt+5", "Return", "Return")
            s.type_text(journal, "gas")
            s.key(journal, "Return")
            s.type_text(journal, "efectivo")
            s.key(journal, "Return")
            s.type_text(journal, "-")
            s.key(journal, "Return")
            s.settle()
            s.screenshot("second")
            s.click_control(journal, *CONFIRM)
            s.settle()
            leave_journal_and_end(s, journal, main)
            self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(journal_records(s.folder), [
                (1, datetime.date(1980, 1, 1), 1, "AGUA", "BANCO", 0.5, 0.0, False),
                (2, datetime.date.today(), 30, "GAS", "EFECTIVO", 0.0, 0.0, False)])


if __name__ == "__main__":
    unittest.main()
