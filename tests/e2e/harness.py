"""Drives the real tallomir binary under a private X server, as a user would.

One Session per test: its own Xvfb (display picked by the server through -displayfd), openbox,
a private XDG_RUNTIME_DIR and HOME, a fresh working folder, and artifacts (screenshots, the
program's output) under the build folder. Every wait has a time limit; closing the session
kills only the processes it started.

    with Session("first_start", 1024, 768) as s:
        app = s.start()                       # in s.folder, a fresh empty folder
        wid = s.find_window("^Principal$")    # or the title as a regular expression
        s.key(wid, "alt+s")
        assert app.wait_exit() == 0

Standard library only.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

BINARY = os.environ.get("TALLOMIR_BINARY", "tallomir")
ARTIFACTS = os.environ.get("TALLOMIR_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "tallomir-e2e"))

# The tools live in /usr/bin; /usr/local/bin may hold stand-ins.
XVFB = "/usr/bin/Xvfb"
OPENBOX = "/usr/bin/openbox"
XDOTOOL = "/usr/bin/xdotool"
XWININFO = "/usr/bin/xwininfo"
XPROP = "/usr/bin/xprop"
XCLIP = "/usr/bin/xclip"
WMCTRL = "/usr/bin/wmctrl"
XMODMAP = "/usr/bin/xmodmap"
IMPORT = "/usr/bin/import"


# Every wait is bounded, but generously: on a loaded two-core machine a start with its index
# rebuild, or a window's first paint, can take many times what it takes on an idle one.
WAIT = 60
# How long the program and the window manager must both be asleep to count as idle.
QUIET = 0.3


class HarnessError(AssertionError):
    pass


def _asleep(pid):
    """Whether every thread of a process is in the interruptible sleep state.

    A thread with input queued, or one ready to run but waiting for a processor, shows R, so on
    a loaded machine this does not mistake a starved process for an idle one.
    """
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return True
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state not in ("S", "Z", "X"):
            return False
    return True


def wait_for(predicate, timeout, what, interval=0.05):
    """Calls predicate until it gives a true value, which is returned; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Program:
    """One started tallomir process."""

    def __init__(self, process, log_path):
        self.process = process
        self.log_path = log_path

    def running(self):
        return self.process.poll() is None

    def threads_asleep(self):
        """Whether every thread of the process sleeps (waits for input or a timer)."""
        return _asleep(self.process.pid)

    def wait_exit(self, timeout=WAIT):
        """The exit code; fails when the process has not ended within timeout seconds."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not end within %s s" % timeout)

    def output(self):
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()


class Session:
    """A private X screen with a window manager, a working folder and the programs started in it."""

    def __init__(self, name, width=1024, height=768, folder=None):
        self.name = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
        self.width, self.height = width, height
        self.artifacts = os.path.join(ARTIFACTS, self.name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self._scratch = tempfile.mkdtemp(prefix="tallomir-e2e-")
        self.folder = folder or os.path.join(self._scratch, "work")
        os.makedirs(self.folder, exist_ok=True)
        self._processes = []
        self._programs = []
        self._shots = 0
        self.env = None

    # ---- life of the session

    def __enter__(self):
        try:
            self._start_display()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            try:
                self.screenshot("failure")
            except Exception:
                pass
        self.close()
        return False

    def _start_display(self):
        runtime = os.path.join(self._scratch, "xdg-runtime")
        os.makedirs(runtime, mode=0o700)
        home = os.path.join(self._scratch, "home")
        os.makedirs(home)
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.artifacts, "xvfb.log"), "w") as err:
            xvfb = subprocess.Popen(
                [XVFB, "-displayfd", str(write_fd), "-screen", "0",
                 "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=err)
        self._processes.append(xvfb)
        self._xvfb = xvfb
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + WAIT
        os.set_blocking(read_fd, False)
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                os.close(read_fd)
                raise HarnessError("Xvfb did not report its display")
            try:
                chunk = os.read(read_fd, 64)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        display = ":" + number.decode().strip()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_", "WAYLAND"))}
        env.update(DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=home, QT_QPA_PLATFORM="xcb",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("XAUTHORITY", None)
        self.env = env
        self.display = display
        with open(os.path.join(self.artifacts, "openbox.log"), "w") as err:
            wm = subprocess.Popen([OPENBOX], env=env, stdout=subprocess.DEVNULL, stderr=err)
        self._processes.append(wm)
        self._wm = wm
        wait_for(lambda: "window id" in self._run([XPROP, "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                  check=False), WAIT, "openbox")

    def close(self):
        for p in reversed(self._programs + self._processes):
            if p.poll() is None:
                p.kill()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
        self._programs, self._processes = [], []
        shutil.rmtree(self._scratch, ignore_errors=True)

    # ---- the program

    def start(self, folder=None, args=(), env=None):
        """Starts tallomir in folder (default: the session's working folder)."""
        log = os.path.join(self.artifacts, "program-%d.log" % (len(self._programs) + 1))
        run_env = dict(self.env)
        run_env.update(env or {})
        with open(log, "w") as out:
            process = subprocess.Popen([BINARY, *args], cwd=folder or self.folder, env=run_env,
                                       stdout=out, stderr=subprocess.STDOUT)
        self._programs.append(process)
        return Program(process, log)

    # ---- X tools

    def _run(self, argv, check=True, input=None, timeout=30):
        try:
            result = subprocess.run(argv, env=self.env, input=input, capture_output=True,
                                    timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("%s did not end within %s s" % (" ".join(argv), timeout))
        if check and result.returncode != 0:
            raise HarnessError("%s failed: %s" % (" ".join(argv), result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def find_windows(self, title, program=None):
        """Ids of the visible windows whose title matches the regular expression (of one
        started program only, when given: two copies show windows of the same title)."""
        argv = [XDOTOOL, "search", "--all", "--onlyvisible"]
        if program is not None:
            argv += ["--pid", str(program.process.pid)]
        out = self._run(argv + ["--name", title], check=False)
        return [int(line) for line in out.split()]

    def find_window(self, title, timeout=WAIT, program=None):
        """The id of the visible window whose title matches the regular expression."""
        return wait_for(lambda: (self.find_windows(title, program) or [None])[0], timeout,
                        "a window titled %r" % title)

    def window_gone(self, title, timeout=WAIT, program=None):
        wait_for(lambda: not self.find_windows(title, program), timeout,
                 "window %r to go" % title)

    def settle(self, timeout=WAIT):
        """Waits until the running programs, the window manager and the X server have handled
        what they were sent: all their threads asleep for QUIET seconds in a row."""
        def idle():
            watched = [p.pid for p in self._programs if p.poll() is None]
            watched += [self._wm.pid, self._xvfb.pid]
            return all(_asleep(pid) for pid in watched)
        deadline = time.monotonic() + timeout
        quiet_since = None
        while True:
            now = time.monotonic()
            if idle():
                quiet_since = quiet_since or now
                if now - quiet_since >= QUIET:
                    return
            else:
                quiet_since = None
            if now > deadline:
                raise HarnessError("the programs were still busy after %s s" % timeout)
            time.sleep(0.02)

    def window_name(self, wid):
        return self._run([XDOTOOL, "getwindowname", str(wid)]).rstrip("\n")

    def geometry(self, wid):
        """Client area of the window on the screen: (x, y, width, height)."""
        out = self._run([XWININFO, "-id", str(wid)])
        value = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                value("Height"))

    def frame_geometry(self, wid):
        """The window with its frame: (x, y, width, height), from the frame extents."""
        x, y, w, h = self.geometry(wid)
        out = self._run([XPROP, "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        left, right, top, bottom = (int(g) for g in m.groups()) if m else (0, 0, 0, 0)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def properties(self, wid, *names):
        """xprop's lines for the window's properties, e.g. "WM_TRANSIENT_FOR"."""
        return self._run([XPROP, "-id", str(wid), *names], check=False)

    def activate(self, wid, timeout=WAIT):
        """Makes the window the active one and waits until it is: a key sent before that is
        lost or goes to another window. The request is repeated, since the window manager
        ignores one that comes while the window is still being mapped."""
        deadline = time.monotonic() + timeout
        while True:
            self._run([XDOTOOL, "windowactivate", str(wid)], check=False)
            try:
                wait_for(lambda: self.active_window() == wid, 2, "")
                return
            except HarnessError:
                if time.monotonic() > deadline:
                    raise HarnessError("window %d did not become active within %s s (active: %s)"
                                       % (wid, timeout, self.active_window()))

    def request_activation(self, wid):
        """Asks the window manager to activate the window, without waiting (a window that a
        modal window covers may refuse)."""
        self._run([XDOTOOL, "windowactivate", str(wid)], check=False)

    def wait_active(self, wid, timeout=WAIT):
        """Waits until the window is active by itself (after a modal window in front closed)."""
        wait_for(lambda: self.active_window() == wid, timeout, "window %d to be active" % wid)

    def active_window(self):
        out = self._run([XDOTOOL, "getactivewindow"], check=False).strip()
        return int(out) if out else None

    def key(self, wid, *keys):
        """Gives the window the focus, then presses each key ("alt+s", "Tab", "Return")."""
        if wid is not None:
            self.activate(wid)
        for k in keys:
            self._run([XDOTOOL, "key", "--clearmodifiers", k])

    def type_fields(self, wid, *texts):
        """Types each text into the focused control and Tab between them, as a user fills a
        form from its first field; then waits until the program is idle."""
        for i, text in enumerate(texts):
            if i:
                self.key(wid, "Tab")
            self.type_text(wid, text)
        self.settle()

    def type_text(self, wid, text):
        """Types text; text beyond ASCII goes through the clipboard and Ctrl+V."""
        if wid is not None:
            self.activate(wid)
        if all(32 <= ord(c) < 127 for c in text):
            self._run([XDOTOOL, "type", "--delay", "20", text], timeout=WAIT)
        else:
            self.set_clipboard(text)
            self._run([XDOTOOL, "key", "--clearmodifiers", "ctrl+v"])
            # The paste reads the clipboard when it is handled: the next text set must wait.
            self.settle()

    def bind_keysym(self, keysym):
        """Binds an X keysym (e.g. "ntilde") to a free keycode; returns the keycode."""
        out = self._run([XMODMAP, "-pke"])
        for line in out.splitlines():
            m = re.match(r"keycode\s+(\d+)\s*=\s*$", line)
            if m:
                code = int(m.group(1))
                self._run([XMODMAP, "-e", "keycode %d = %s" % (code, keysym)])
                return code
        raise HarnessError("no free keycode")

    def click(self, wid, x, y, button=1):
        """Clicks at a point of the window's client area."""
        cx, cy, _, _ = self.geometry(wid)
        self._run([XDOTOOL, "mousemove", "--sync", str(cx + x), str(cy + y)])
        self._run([XDOTOOL, "click", str(button)])

    def click_control(self, wid, left, top, width, height, button=1):
        """Clicks the centre of a control given by its client position and size."""
        self.click(wid, left + width // 2, top + height // 2, button)

    def double_click(self, wid, x, y):
        cx, cy, _, _ = self.geometry(wid)
        self._run([XDOTOOL, "mousemove", "--sync", str(cx + x), str(cy + y)])
        self._run([XDOTOOL, "click", "--repeat", "2", "--delay", "80", "1"])

    def close_window(self, wid):
        """The window manager's close request, as the close box sends it."""
        self._run([WMCTRL, "-i", "-c", hex(wid)])

    def set_clipboard(self, text):
        # xclip stays to serve the selection: it must not hold our pipes open.
        p = subprocess.Popen([XCLIP, "-selection", "clipboard", "-i"], env=self.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        p.communicate(text.encode("utf-8"), timeout=WAIT)
        self._processes.append(p)
        wait_for(lambda: self.clipboard() == text, WAIT, "the clipboard to hold %r" % text)

    def clipboard(self, timeout=20):
        """The clipboard's text ('' when it holds none)."""
        try:
            return self._run([XCLIP, "-o", "-selection", "clipboard"], check=False,
                             timeout=timeout)
        except subprocess.TimeoutExpired:
            return ""

    def copy_text(self, wid):
        """The text of the focused control of the window: Ctrl+A, Ctrl+C, clipboard."""
        return self.copy_with(wid, "ctrl+a", "ctrl+c")

    def copy_with(self, wid, *keys):
        """What the window puts into the clipboard on the keys ("ctrl+c" on a message box).
        A marker is put there first and the copy is awaited, however slowly it comes; the
        window must copy something (an empty edit box copies nothing)."""
        marker = "\x01harness-%d\x01" % time.monotonic_ns()
        self.set_clipboard(marker)
        self.key(wid, *keys)
        return wait_for(lambda: (lambda t: t if t != marker and t != "" else None)(
            self.clipboard()), WAIT, "the copy of window %s" % wid)

    def screenshot(self, label="shot"):
        """Saves the whole screen as a PNG artifact; returns its path."""
        self._shots += 1
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self._shots, label))
        self._run([IMPORT, "-window", "root", path], timeout=20)
        return path

    def colours(self, x, y, width, height):
        """{(r, g, b): number of pixels} of a screen rectangle."""
        return count_colours(self._run([IMPORT, "-window", "root", "-crop",
                                        "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8",
                                        "txt:-"], timeout=20))

    def pixel(self, x, y):
        """The (r, g, b) colour of a screen pixel."""
        out = self._run([IMPORT, "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8",
                         "txt:-"], timeout=20)
        m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(g) for g in m.groups())


def count_colours(txt):
    """{(r, g, b): number of pixels} of an image written by ImageMagick as "txt:"."""
    found = {}
    for line in txt.splitlines()[1:]:
        m = re.search(r"\((\d+),(\d+),(\d+)", line)
        if m:
            key = tuple(int(g) for g in m.groups())
            found[key] = found.get(key, 0) + 1
    return found


def files_under(folder):
    """{relative path: (size, mtime_ns, bytes)} of every file under folder."""
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            st = os.stat(path)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns, f.read())
    return found
