"""The help window opened from the main window's toolbar, driven as a user would."""

import json
import os
import subprocess
import unittest

import harness

MAIN_TITLE = "Tallomir \\? - 1\\.01$"
HELP_MAIN_TITLE = "^Ayuda \\(b\\)MAIN$"
# EXIT at 720, 500, 50 x 50 in the help window's client area.
EXIT_BUTTON = (720, 500, 50, 50)


def help_records(folder):
    """[(key, text)] of the help table's records not marked deleted, read by python3-dbfread."""
    script = ("import dbfread, json, sys\n"
              "t = dbfread.DBF(sys.argv[1], encoding='cp1252')\n"
              "print(json.dumps([[r['NOMBREPRO'], r['DESC']] for r in t]))\n")
    result = subprocess.run(["/usr/bin/python3", "-c", script,
                             os.path.join(folder, "Ayuda", "AYUDA.DBF")],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("dbfread: " + result.stderr)
    out = result.stdout
    return [tuple(r) for r in json.loads(out)]


class HelpTest(unittest.TestCase):

    def open_help(self, s, main):
        s.key(main, "alt+a")
        wid = s.find_window(HELP_MAIN_TITLE)
        s.wait_active(wid)
        return wid

    def test_alt_a_opens_the_main_help_and_every_way_of_closing_returns_to_the_main_window(self):
        with harness.Session("help_from_main", 1024, 768) as s:
            app = s.start()
            main = s.find_window(MAIN_TITLE)
            # Keys given while the start-up rebuild runs may be handled inside it: wait.
            s.activate(main)
            s.settle()

            # First opening: the key's record is entered; the box has the focus.
            wid = self.open_help(s, main)
            self.assertEqual(s.window_name(wid), "Ayuda (b)MAIN")
            self.assertEqual(s.frame_geometry(wid), (112, 84, 800, 600))
            # A dialog that names the main window as its owner, so the window manager keeps it
            # in front of it.
            props = s.properties(wid, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE")
            self.assertIn("WM_TRANSIENT_FOR(WINDOW): window id # %s" % hex(main), props)
            self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", props)
            s.type_text(wid, "Texto escrito")
            s.key(None, "Escape")
            s.settle()
            self.assertEqual(s.find_windows(HELP_MAIN_TITLE), [wid], "Esc closed the window")
            self.assertEqual(s.copy_text(wid), "Texto escrito")
            s.screenshot("typed")
            # While it is open the main window takes no input: its Alt+S does nothing.
            s.key(None, "alt+s")
            s.settle()
            self.assertTrue(app.running())
            s.key(wid, "alt+F4")
            s.window_gone(HELP_MAIN_TITLE)
            s.wait_active(main)

            # The typed text was not kept; the close box and EXIT close it the same way.
            wid = self.open_help(s, main)
            # An empty box copies nothing, so a letter typed into it tells what it held.
            s.type_text(wid, "X")
            self.assertEqual(s.copy_text(wid), "X")
            s.close_window(wid)
            s.window_gone(HELP_MAIN_TITLE)
            s.wait_active(main)
            wid = self.open_help(s, main)
            s.click_control(wid, *EXIT_BUTTON)
            s.window_gone(HELP_MAIN_TITLE)
            s.wait_active(main)

            # The main window goes on working: its toolbar rebuilds the indexes and ends it.
            s.key(main, "alt+h")
            s.settle()
            self.assertTrue(app.running(), app.output())
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())

            self.assertFalse(os.path.exists(os.path.join(s.folder, "ErrorLog.Htm")))
            # An empty memo field (ten blanks) reads as no text at all.
            self.assertEqual(help_records(s.folder), [("(b)MAIN", None)])


if __name__ == "__main__":
    unittest.main()
