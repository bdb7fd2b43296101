"""The "Simple" backup in the real program under Xvfb, against `cp -r` + `sync` in the same run.

The working folder holds 281 MB in the sizes of a 10^6-entry journal's files (the table, its
four index files, the help files, the error log; the program's own empty tables stay in Bases
and Ayuda, so the start-up is quick). Each round: Alt+B, a click on the confirm button, the
destination typed into the chooser, Return; the clock runs from the
Return that closes the information box until the copy window is gone. The floor, measured in
the same round: `cp -r` of the same folder into a fresh folder, then `sync`. Every round after
the first writes over the earlier backup, as a user's second "Simple" backup does.

    TALLOMIR_BINARY=build/src/tallomir python3 bench/backup_in_program.py [rounds]

TALLOMIR_BINARY names the program to measure (another build may be set beside it in the same
session). Prints one line per round and the medians. Standard library only; uses tests/e2e/harness.py.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

MAIN_TITLE = "Tallomir \\? - 1\\.01$"
COPY_TITLE = "^Copiar archivos$"
CONFIRM = (440, 120, 50, 50)
FILES = [("ErrorLog.Htm", 6200), ("Diario-datos.bin", 257 + 1000000 * 257 + 1),
         ("00000001.bin", 6150000), ("00000002.bin", 5600000), ("00000003.bin", 6900000),
         ("00000004.bin", 5350000), ("Ayuda-datos.bin", 1090), ("Ayuda-memo.bin", 2560),
         ("ayuda01.bin", 1536)]


def write_files(folder):
    block = bytes((i * 131 + i // 4096) & 0xFF for i in range(1 << 20))
    for name, size in FILES:
        with open(os.path.join(folder, name), "wb") as f:
            left = size
            while left > 0:
                f.write(block[:min(left, len(block))])
                left -= len(block)
    subprocess.run(["sync"], check=True)


def backup_once(s, main, destination):
    s.key(main, "alt+b")
    window = s.find_window(COPY_TITLE)
    s.settle()
    s.click_control(window, *CONFIRM)
    s.find_window("^Destino$")
    s.type_text(None, destination)
    s.key(None, "Return")
    s.window_gone("^Destino$")
    box = harness.wait_for(
        lambda: [w for w in s.find_windows(COPY_TITLE) if s.window_name(w) == "Copiar Archivos"],
        harness.WAIT, "the information box")[0]
    s.activate(box)
    started = time.monotonic()
    s._run([harness.XDOTOOL, "key", "--clearmodifiers", "Return"])
    harness.wait_for(lambda: not s.find_windows(COPY_TITLE), 600, "the copy to end", 0.005)
    return time.monotonic() - started


def cp_and_sync(source, target):
    shutil.rmtree(target, ignore_errors=True)
    started = time.monotonic()
    subprocess.run(["cp", "-r", source, target], check=True)
    subprocess.run(["sync"], check=True)
    return time.monotonic() - started


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    program, floor = [], []
    with harness.Session("backup_in_program", 1024, 768) as s:
        write_files(s.folder)
        destination = os.path.join(os.path.dirname(s.folder), "copias")
        os.makedirs(destination)
        app = s.start()
        main_window = s.find_window(MAIN_TITLE)
        s.activate(main_window)
        s.settle()
        for n in range(rounds):
            program.append(backup_once(s, main_window, destination))
            s.settle()
            floor.append(cp_and_sync(s.folder, os.path.join(os.path.dirname(s.folder), "cp")))
            print("round %d: backup %.0f ms, cp -r + sync %.0f ms, ratio %.2f" %
                  (n + 1, program[-1] * 1000, floor[-1] * 1000, program[-1] / floor[-1]),
                  flush=True)
        copied = os.path.join(destination, "BackUp", "Diario-datos.bin")
        if os.path.getsize(copied) != FILES[1][1]:
            raise SystemExit("incomplete backup")
        s.key(main_window, "alt+s")
        app.wait_exit()
    print("median: backup %.0f ms, cp -r + sync %.0f ms, ratio %.2f" %
          (statistics.median(program) * 1000, statistics.median(floor) * 1000,
           statistics.median(p / f for p, f in zip(program, floor))))


if __name__ == "__main__":
    main()
