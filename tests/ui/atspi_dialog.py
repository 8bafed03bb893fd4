#!/usr/bin/python3
"""The main dialog as a screen reader finds it, through AT-SPI.

Starts a virtual X display, a session bus of its own (which starts the accessibility bus), a
virtual reader and Stripewright on Qt's xcb platform with its accessibility bridge on; then
walks the dialog's accessible tree, works the data error output buttons by keyboard, and
presses Connect and Get Version through their accessible actions.

    atspi_dialog.py STRIPEWRIGHT T830_SIM

Exit status 77 (a skip for ctest), with the reason, where the accessibility bus cannot start.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

SKIP = 77
MAIN_TITLE = "Stripewright v1_0"
GROUP_TITLES = {
    "Version", "Set MagCard Read Mode", "MagCard Configuration", "Set BaudRate",
    "Set MagCard Output Interface", "Set MagCard Output Package Format & Enable Tracks",
    "Track 1", "Track 2", "Track 3", "Track's Config", "Set Track's Suffix", "Status",
    "Set MagCard Data Error Output",
}


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def read_line(pipe, seconds, what):
    """A line from the pipe within the time, else fails naming what was awaited."""
    deadline = time.monotonic() + seconds
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            raise TimeoutError(f"no {what} within {seconds} s")
        chunk = os.read(pipe.fileno() if hasattr(pipe, "fileno") else pipe, 1)
        if not chunk:
            raise EOFError(f"no {what}: the process ended")
        line += chunk
    return line.decode().strip()


class Session:
    """The display, the buses, the virtual reader and the program, ended in reverse order."""

    def __init__(self, program, simulator):
        self.processes = []
        self.dir = tempfile.mkdtemp(prefix="stripewright-atspi-")
        runtime = os.path.join(self.dir, "run")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime,
                        STRIPEWRIGHT_DEVICE_MAP=os.path.join(self.dir, "map"))
        for name in ("Xvfb", "dbus-daemon", "xdotool"):
            if shutil.which(name) is None:
                skip(f"{name} is not installed (./test installs it)")
        self.start_display()
        self.start_session_bus()
        self.start_reader(simulator)
        self.env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        QT_ACCESSIBILITY="1")
        if "ASAN_OPTIONS" in self.env:
            # On xcb, the X keyboard library copies a name with strndup from a buffer that ends
            # where the name does, which AddressSanitizer's strict string checks take for an
            # overrun; every other check stays.
            self.env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        self.program = self.start([program], stdout=subprocess.DEVNULL)

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self):
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                    "-nolisten", "tcp", "-dpi", "96"], pass_fds=[write],
                   stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read, "rb", buffering=0) as pipe:
            self.env["DISPLAY"] = ":" + read_line(pipe, 20, "display number from Xvfb")

    def start_session_bus(self):
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 20,
                                                             "session bus address")
        except (TimeoutError, EOFError) as e:
            self.close()
            skip(f"the session bus cannot start: {e}")
        # The accessibility bus is started on demand through the session bus.
        asked = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True, text=True,
            timeout=30)
        if asked.returncode != 0:
            self.close()
            skip("the AT-SPI bus cannot start: " + (asked.stderr.strip() or "no answer"))

    def start_reader(self, simulator):
        reader = self.start([simulator, "--hid", "--com", "0"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        while read_line(reader.stdout, 20, "'ready' from the virtual reader") != "ready":
            pass
        self.reader = reader

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        self.processes = []
        shutil.rmtree(self.dir, ignore_errors=True)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def has_state(node, state):
    node.clear_cache()
    return node.get_state_set().contains(state)


def labels_of(node):
    found = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            found += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return found


def do_action(node, name):
    names = [Atspi.Action.get_action_name(node, i)
             for i in range(Atspi.Action.get_n_actions(node))]
    assert name in names, f"{node.get_name()!r} has no action {name!r}, only {names}"
    Atspi.Action.do_action(node, names.index(name))


class Dialog(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.events = []
        cls.listener = Atspi.EventListener.new(lambda event: cls.events.append(
            (event.type, event.detail1, event.source.get_role_name(), event.source.get_name())))
        for kind in ("object:state-changed:showing", "object:announcement"):
            cls.listener.register(kind)
        cls.dialog = cls.find_dialog()
        cls.controls = children(cls.dialog)

    @classmethod
    def find_dialog(cls):
        desktop = Atspi.get_desktop(0)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for app in children(desktop):
                for window in children(app) if app is not None else []:
                    if window is not None and window.get_name() == MAIN_TITLE:
                        return window
            time.sleep(0.2)
        raise AssertionError(f"no accessible window {MAIN_TITLE!r} on the AT-SPI bus")

    def with_role(self, role):
        return [c for c in self.controls if c.get_role_name() == role]

    def named(self, name, role=None):
        matches = [c for c in self.controls
                   if c.get_name() == name and role in (None, c.get_role_name())]
        self.assertEqual(len(matches), 1, f"one control named {name!r}")
        return matches[0]

    def wait_for(self, condition, seconds, what):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while context.iteration(False):
                pass
            if condition():
                return
            time.sleep(0.05)
        self.fail(f"{what} within {seconds} s")

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.session.env,
                       check=True)

    def focused(self):
        return [c.get_name() for c in self.controls
                if has_state(c, Atspi.StateType.FOCUSED) or any(
                    has_state(k, Atspi.StateType.FOCUSED) for k in children(c)
                    if c.get_role_name() == "combo box")]

    def test_1_every_focusable_control_is_named_or_labelled(self):
        for control in self.controls:
            if not has_state(control, Atspi.StateType.FOCUSABLE):
                continue
            role = control.get_role_name()
            with self.subTest(role=role, name=control.get_name()):
                if role == "combo box":  # named by its value: only a label tells what it is
                    self.assertTrue(labels_of(control), "a combo box has a label")
                else:
                    self.assertTrue(control.get_name() or labels_of(control))

    def test_2_track_controls_name_their_track_and_differ(self):
        edits = [c.get_name() for c in self.with_role("text") if c.get_name() != "Status"]
        boxes = [c.get_name() for c in self.with_role("check box") if "suffix" in c.get_name()]
        for names in (edits, boxes):
            self.assertEqual(len(names), 6, names)
            self.assertEqual(len(set(names)), 6, names)
            self.assertEqual([re.search(r"Track (\d)", n)[1] for n in names],
                             ["1", "1", "2", "2", "3", "3"], names)
        self.assertTrue(all(("start" in n) != ("end" in n) for n in edits), edits)
        self.assertEqual([n.count("CR") for n in boxes], [1, 0, 1, 0, 1, 0], boxes)

    def test_3_combos_status_and_groups_say_what_they_are(self):
        self.assertEqual([[s.strip() for s in labels_of(c)] for c in self.with_role("combo box")],
                         [["Select Interface:"], ["Baud Rate :"], ["Set BaudRate"]])
        self.named("Status", "text")
        self.assertEqual({c.get_name() for c in self.with_role("panel")}, GROUP_TITLES)

    def test_4_data_error_output_is_one_tab_stop_moved_by_arrows(self):
        no, yes = self.named("No"), self.named("Yes")
        self.assertEqual((no.get_role_name(), yes.get_role_name()),
                         ("radio button", "radio button"))
        self.connect()
        checked = lambda: (has_state(no, Atspi.StateType.CHECKED),
                           has_state(yes, Atspi.StateType.CHECKED))
        self.assertEqual(checked(), (False, True))
        subprocess.run(["xdotool", "search", "--name", f"^{MAIN_TITLE}$", "windowfocus", "--sync"],
                       env=self.session.env, check=True, stdout=subprocess.DEVNULL)
        Atspi.Component.grab_focus(self.named("USB_KEYBOARD"))
        self.wait_for(lambda: self.focused() == ["USB_KEYBOARD"], 5, "focus on USB_KEYBOARD")
        steps = [
            (["Tab"], ["Yes"], (False, True), "Tab reaches the checked button"),
            (["Left"], ["No"], (True, False), "an arrow moves to the other button and checks it"),
            (["Tab"], ["HID"], (True, False), "the next Tab leaves the pair for the first control"),
            (["shift+Tab"], ["No"], (True, False), "Shift+Tab comes back to the checked one"),
            (["Down"], ["Yes"], (False, True), "the arrows go round the pair"),
        ]
        for keys, focus, state, what in steps:
            with self.subTest(what):
                self.key(*keys)
                self.wait_for(lambda: self.focused() == focus and checked() == state, 5,
                              f"{what}: focus {focus}, checked {state}; had {self.focused()}, "
                              f"{checked()}")

    def test_5_get_version_is_announced(self):
        self.connect()
        del self.events[:]
        do_action(self.named("Get Version"), "Press")
        # A notification read as it is shown, or an announcement.
        spoken = lambda: [text for kind, shown, role, text in self.events
                          if kind == "object:announcement" or (role, shown) == ("notification", 1)]
        self.wait_for(lambda: any("Firmware Version" in t for t in spoken()), 10,
                      f"an announcement of the version; heard {self.events}")
        self.assertEqual(spoken(), ["Firmware Version: T830P-SIM 1.00"])

    def connect(self):
        status = self.named("Status", "text")
        text = lambda: Atspi.Text.get_text(status, 0, Atspi.Text.get_character_count(status))
        if text().startswith("Device Connected."):
            return
        do_action(self.named("Connect"), "Press")
        self.wait_for(lambda: text().startswith("Device Connected."), 15,
                      "the reader connected")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    Dialog.session = Session(sys.argv[1], sys.argv[2])
    try:
        # The client library takes its bus from the environment when it first connects.
        os.environ.update({k: Dialog.session.env[k] for k in
                           ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        # The names this client library of Debian 12 has are deprecated in later ones.
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False, warnings=False).result
    finally:
        Dialog.session.close()
    sys.exit(0 if result.wasSuccessful() else 1)
