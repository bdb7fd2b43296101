"""The journal printed by hand: entries typed, the print options chosen, the printer chooser and
the preview, then the options window and the journal as they were."""

import glob
import os
import re
import subprocess
import unittest

import harness

MAIN_TITLE = "Tallomir \\? - 1\\.01$"
JOURNAL_TITLE = "^D I A R I O$"
OPTIONS_TITLE = "^O P C I O N E S  D E  I M P R E S I"
CHOOSER_TITLE = "^Seleccionar Impresora$"
PREVIEW_TITLE = "^Vista previa"

CONFIRM_ENTRY = (10 + 820, 420 + 220, 50, 50)
EXPENSE_TAB = (10 + 180, 420 + 10)
# Win_I's controls (client positions).
RADIO_QUE = (300 + 8, 35 + 12)  # the option's round mark
CONFIRMAR = (450, 300, 50, 50)
CANCELAR = (520, 300, 50, 50)


def cups_running():
    try:
        out = subprocess.run(["lpstat", "-r"], capture_output=True, timeout=5).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return b"is running" in out


def svg_texts(page_file, folder):
    """The texts of one page file as emf2svg reads it, in the order of their records."""
    svg = os.path.join(folder, "page.svg")
    subprocess.run(["emf2svg-conv", "-i", page_file, "-o", svg], check=True, timeout=30)
    with open(svg, encoding="utf-8") as f:
        content = f.read()
    texts = []
    for body in re.findall(r"<text[^>]*>(.*?)</text>", content, re.S):
        body = body.replace("<![CDATA[", "").replace("]]>", "")
        texts.append(" ".join(re.sub(r"<[^>]*>", "", body).split()))
    return texts


@unittest.skipUnless(cups_running(), "no print scheduler (scripts/services.sh as root)")
class ReportTest(unittest.TestCase):

    def print_once(self, s, options, pages_folder):
        """Confirms Win_I, accepts the default printer, reads the preview's pages and closes it."""
        s.click(options, 20, 330)  # an empty place first: a move to where the pointer is never ends
        s.click_control(options, *CONFIRMAR)
        chooser = s.find_window(CHOOSER_TITLE)
        s.settle()
        s.key(chooser, "Return")
        preview = s.find_window(PREVIEW_TITLE)
        s.settle()
        s.screenshot("preview")
        # The whole window, frame and close box included, lies on the 1024x768 screen.
        x, y, width, height = s.frame_geometry(preview)
        self.assertGreaterEqual(min(x, y), 0)
        self.assertLessEqual(x + width, 1024)
        self.assertLessEqual(y + height, 768)
        files = sorted(glob.glob(os.path.join(pages_folder, "*_print_preview_*.Emf")))
        self.assertEqual(len(files), 1, files)
        texts = svg_texts(files[0], s.artifacts)
        s.close_window(preview)
        s.window_gone(PREVIEW_TITLE)
        harness.wait_for(lambda: not glob.glob(os.path.join(pages_folder, "*.Emf")), harness.WAIT,
                         "the page files to go")
        return texts

    def test_a_que_filter_prints_its_entries_and_leaves_the_windows_as_they_were(self):
        with harness.Session(self.id(), 1024, 768) as s:
            pages = os.path.join(s.folder, "tmp")
            os.mkdir(pages)
            app = s.start(env={"TMPDIR": pages})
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
            s.click_control(journal, *CONFIRM_ENTRY)
            s.settle()
            for entry in (("20032024", "30", "luz", "efectivo", "45.20"),
                          ("10042024", "30", "zapatos", "tarjeta", "80.00")):
                # The pointer leaves the confirm button: a move to where it is never ends.
                s.click(journal, *EXPENSE_TAB)
                s.settle()
                s.key(journal, "alt+n")
                s.settle()
                s.type_fields(journal, *entry)
                s.click_control(journal, *CONFIRM_ENTRY)
                s.settle()
            s.screenshot("journal-before")

            s.key(journal, "alt+i")
            options = s.find_window(OPTIONS_TITLE)
            s.settle()
            # The focus starts on the first date; the dates typed day, month, year.
            s.type_text(options, "01032024")
            s.key(options, "Tab")
            s.type_text(options, "30042024")
            s.click(options, *RADIO_QUE)  # "Que": its list offers LUZ first
            s.settle()
            s.screenshot("options")

            texts = self.print_once(s, options, pages)
            self.assertEqual(texts[1], "D I A R I O")
            details = [t for t in texts if re.match(r"^\d{8} ", t)]
            self.assertEqual(details, ["00000002 20240320 20240419 LUZ EFECTIVO 0.00 45.20"])
            self.assertTrue(texts[-2].endswith("0.00 45.20"), texts)

            # Still open with its values: the same choice prints the same page again.
            self.assertEqual(s.find_windows(OPTIONS_TITLE), [options])
            self.assertEqual(self.print_once(s, options, pages), texts)

            s.click_control(options, *CANCELAR)
            s.window_gone(OPTIONS_TITLE)
            s.wait_active(journal)
            s.screenshot("journal-after")

            # The journal's current record is the one it had: the last entry typed.
            s.key(journal, "alt+e")
            s.settle()
            s.key(journal, "Tab", "Tab")
            self.assertEqual(s.copy_text(journal), "ZAPATOS")
            s.click_control(journal, 10 + 910, 420 + 220, 50, 50)  # cancel the edit
            s.settle()
            s.key(journal, "alt+s")
            s.window_gone(JOURNAL_TITLE)
            s.key(main, "alt+s")
            self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
