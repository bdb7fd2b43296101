"""Printing with a nearly full temporary folder, as a user with a small /tmp would: the job
reaches the printer whole, or the user is told."""

import glob
import os
import subprocess
import time
import unittest

import harness
import test_report

CAPTURE = "/tmp/tallomir-capture"


def mount_small_disk(folder, size):
    """Mounts a tmpfs on folder; None when mounted, else why it could not be."""
    if os.geteuid() != 0:
        return "mounting a small file system needs root"
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder],
                          capture_output=True, timeout=30)
    return None if done.returncode == 0 else "this machine does not let a test mount one"


def fill_leaving(folder, leave):
    """Fills the disk of folder with one file until no more than leave bytes are free."""
    stats = os.statvfs(folder)
    free = stats.f_bavail * stats.f_frsize
    with open(os.path.join(folder, "filler"), "wb") as f:
        written = 0
        try:
            while written + leave < free:
                f.write(b"x" * 4096)
                f.flush()
                written += 4096
        except OSError:
            pass


def captured_with(before, token):
    """The captured job whose text holds token, or None."""
    for job in glob.glob(os.path.join(CAPTURE, "job-*.pdf")):
        if job in before:
            continue
        text = subprocess.run(["pdftotext", "-layout", job, "-"], capture_output=True,
                              timeout=30).stdout.decode("utf-8", "replace")
        if token in text:
            return job
    return None


@unittest.skipUnless(test_report.cups_running(), "no print scheduler (scripts/services.sh as root)")
class PrintFailuresTest(unittest.TestCase):

    def test_a_job_larger_than_the_free_temporary_space_is_printed_whole(self):
        with harness.Session(self.id(), 1024, 768) as s:
            pages = os.path.join(s.folder, "tmp")
            os.mkdir(pages)
            why = mount_small_disk(pages, "1m")
            if why:
                self.skipTest(why)
            try:
                self.run_report(s, pages)
            finally:
                subprocess.run(["umount", pages], timeout=30)

    def run_report(self, s, pages):
        app = s.start(env={"TMPDIR": pages})
        main = s.find_window(test_report.MAIN_TITLE)
        s.activate(main)
        s.settle()
        s.key(main, "alt+d")
        journal = s.find_window(test_report.JOURNAL_TITLE)
        s.settle()
        token = "ZAP%d" % (int(time.time()) % 100000)
        s.key(journal, "alt+n")
        s.settle()
        s.type_fields(journal, "15032024", "15", token, "banco", "1500.50")
        s.click_control(journal, *test_report.CONFIRM_ENTRY)
        s.settle()

        s.key(journal, "alt+i")
        options = s.find_window(test_report.OPTIONS_TITLE)
        s.settle()
        s.type_text(options, "01032024")
        s.key(options, "Tab")
        s.type_text(options, "30042024")
        s.click(options, 20, 330)
        s.click_control(options, *test_report.CONFIRMAR)
        chooser = s.find_window(test_report.CHOOSER_TITLE)
        s.settle()
        # The queues sorted by name: PDF (the default), then TallomirCapture.
        s.key(chooser, "Down", "Return")
        preview = s.find_window(test_report.PREVIEW_TITLE)
        s.settle()
        self.assertEqual(len(glob.glob(os.path.join(pages, "*_print_preview_*.Emf"))), 1)
        # What is left of the temporary folder could not hold the job.
        fill_leaving(pages, 8 * 1024)
        before = set(glob.glob(os.path.join(CAPTURE, "job-*.pdf")))
        # One page: the focus starts on "Acercar"; two steps on lies "Imprimir".
        s.key(preview, "Tab", "Tab", "space")
        s.settle()
        s.screenshot("printed")
        self.assertEqual(s.find_windows("^Error!$"), [])
        job = None
        deadline = time.time() + harness.WAIT
        while job is None and time.time() < deadline:
            job = captured_with(before, token)
            time.sleep(0.2)
        self.assertIsNotNone(job, "the whole job never reached the printer")
        info = subprocess.run(["pdfinfo", job], capture_output=True, timeout=30).stdout
        self.assertIn(b"Pages:           1", info)
        for f in (job, job[:-4] + ".title"):
            if os.path.exists(f):
                os.remove(f)

        s.close_window(preview)
        s.window_gone(test_report.PREVIEW_TITLE)
        harness.wait_for(lambda: not glob.glob(os.path.join(pages, "*.Emf")), harness.WAIT,
                         "the page files to go")
        s.click_control(options, *test_report.CANCELAR)
        s.window_gone(test_report.OPTIONS_TITLE)
        s.wait_active(journal)
        s.key(journal, "alt+s")
        s.window_gone(test_report.JOURNAL_TITLE)
        s.key(main, "alt+s")
        self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
