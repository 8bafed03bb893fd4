#!/usr/bin/env python3
"""The collection stripewright.readers through the real engine.

Three stations on this machine (local connection), each with a virtual reader of its own in a
device map of its own: lane-a's reader differs from lane.json, lane-b's holds it already, lane-c's
is silent. A play with --check --diff first (no setting frame reaches any reader; lane-a is
reported changed, with the differing keys in its diff), then for real (lane-a changed, lane-b ok
and sent no setting, lane-c failed while the others went on), then again (nothing changed). The
play's reader_info task returns each station's reader and its settings. ansible-doc describes both
modules from a tarball that ansible-galaxy built and installed.

Usage: collection_play.py STRIPEWRIGHT_CLI T830_SIM SOURCE_DIR PROJECT_VERSION
Exit status: 0 passed, 1 failed, 77 skipped (ansible-playbook cannot run here).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT_S = 15

# The reader's commands that change a setting: output interface, package format, read mode, data
# error output, baud rate, reset.
SETTING_CODES = {0x1016, 0x1017, 0x1018, 0x101A, 0x2512, 0x1021}
GET_CONFIGURATION = 0x1019

LANE = {
    "format": "stripewright-reader-settings",
    "version": 1,
    "output_interface": "uart",
    "read_mode": "auto",
    "data_error_output": False,
    "tracks": [
        {"start_sentinel": "%", "end_sentinel": "?", "suffix_cr": True, "suffix_lf": True,
         "enabled": True},
        {"start_sentinel": ";", "end_sentinel": "?", "suffix_cr": True, "suffix_lf": True,
         "enabled": True},
        {"start_sentinel": "+", "end_sentinel": "?", "suffix_cr": True, "suffix_lf": False,
         "enabled": False},
    ],
}
# How a reader from the factory differs from LANE.
FACTORY_DIFFERS = {"read_mode", "data_error_output", "track3.suffix_lf", "track3.enabled"}

PLAYBOOK = """\
- name: The lanes' card readers
  hosts: lanes
  gather_facts: false
  environment:
    STRIPEWRIGHT_DEVICE_MAP: "{{ device_map }}"
  tasks:
    - name: Every reader as lane.json says
      stripewright.readers.reader_settings:
        settings: "{{ lookup('ansible.builtin.file', 'lane.json') | from_json }}"
        all: true
        expect: 1

    - name: What the station has
      stripewright.readers.reader_info:
        settings: true
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


class VirtualReader:
    """t830-sim on COM3 of a device map of its own, its frame log in a file."""

    def __init__(self, sim, folder, name):
        self.map = os.path.join(folder, "map-" + name)
        self.log_path = os.path.join(folder, "sim-%s.log" % name)
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [sim, "--device-map", self.map, "--com", "3"], stdin=subprocess.PIPE,
            stdout=self.log, stderr=subprocess.STDOUT, text=True)
        if not self.wait_for("ready"):
            raise RuntimeError("t830-sim did not start:\n" + self.text())

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_for(self, line):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if line in self.text().splitlines():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def command(self, text, answer):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        if not self.wait_for(answer):
            raise RuntimeError("t830-sim did not take '%s':\n%s" % (text, self.text()))

    def frames(self):
        """The command code of every frame received, in order."""
        codes = []
        for line in self.text().splitlines():
            found = re.match(r"<- COM\d+  ((?:[0-9A-F]{2} )+[0-9A-F]{2})", line)
            if found:
                data = [int(b, 16) for b in found.group(1).split()]
                codes.append((data[3] << 8) | data[4] if len(data) >= 5 else None)
        return codes

    def stop(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(WAIT_S)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.log.close()


def settings_sent(codes):
    return [c for c in codes if c in SETTING_CODES]


def results(output):
    """Each task's result per host, from the -v lines: {(task, host): (status, result)}."""
    found = {}
    task = None
    for line in output.splitlines():
        heading = re.match(r"TASK \[(.*)\] \*+$", line)
        if heading:
            task = heading.group(1)
            continue
        result = re.match(r"(ok|changed|fatal): \[([^\]]+)\](?:: FAILED!)? => (\{.*\})$", line)
        if result and task:
            found[(task, result.group(2))] = (result.group(1), json.loads(result.group(3)))
    return found


def shown_diffs(output):
    """Each diff the play showed: its headers, and each side's keys with their values."""
    shown = []
    for before, after, body in re.findall(
            r"^--- before: (.*)\n\+\+\+ after: (.*)\n((?:[-+ @].*\n)*)", output, re.MULTILINE):
        sides = {}
        for side, sign in (("before", "-"), ("after", "+")):
            sides[side] = dict(re.findall(r'^\%s\s+"([^"]+)": (.*?),?$' % sign, body, re.MULTILINE))
        shown.append(dict(before_header=before, after_header=after, **sides))
    return shown


def recap(output):
    """{host: {"ok": n, "changed": n, "failed": n, ...}} from the PLAY RECAP."""
    counts = {}
    for line in output.split("PLAY RECAP", 1)[-1].splitlines():
        host = re.match(r"(\S+)\s+: (.*)$", line)
        if host:
            counts[host.group(1)] = dict(
                (k, int(v)) for k, v in re.findall(r"(\w+)=(\d+)", host.group(2)))
    return counts


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cli, sim, source, version = sys.argv[1:]
    started = time.monotonic()
    playbook = shutil.which("ansible-playbook")
    if playbook is None:
        print("skipped: ansible-playbook is not installed (Debian: apt-get install ansible-core)")
        return SKIP
    probe = subprocess.run([playbook, "--version"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: ansible-playbook does not run here:\n" + probe.stdout + probe.stderr)
        return SKIP
    print(probe.stdout.splitlines()[0], flush=True)
    collection = os.path.join(source, "ansible", "stripewright", "readers")

    with tempfile.TemporaryDirectory(prefix="stripewright-ansible-") as folder:
        # The repository's collection, where Ansible looks for it: a collections path of links.
        namespace = os.path.join(folder, "collections", "ansible_collections", "stripewright")
        os.makedirs(namespace)
        os.symlink(collection, os.path.join(namespace, "readers"))
        env = dict(os.environ)
        env.update({
            "ANSIBLE_COLLECTIONS_PATH": os.path.join(folder, "collections"),
            "ANSIBLE_COLLECTIONS_SCAN_SYS_PATH": "false",
            "ANSIBLE_LOCAL_TEMP": os.path.join(folder, "ansible-local"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(folder, "ansible-remote"),
            "ANSIBLE_STDOUT_CALLBACK": "default",
            "ANSIBLE_CALLBACK_RESULT_FORMAT": "json",
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "false",
            # The modules find the tool on the PATH, as on a station with the package.
            "PATH": os.path.dirname(os.path.abspath(cli)) + os.pathsep + env.get("PATH", ""),
        })
        env.pop("STRIPEWRIGHT_DEVICE_MAP", None)

        readers = {}
        try:
            for host in ("lane-a", "lane-b", "lane-c"):
                readers[host] = VirtualReader(sim, folder, host)
            play(cli, folder, env, readers)
            installed_docs(folder, env, collection, version)
        finally:
            for reader in readers.values():
                reader.stop()

    print("collection_play: %.1f s" % (time.monotonic() - started))
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("collection_play: every check passed")
    return 0


def play(cli, folder, env, readers):
    lane = os.path.join(folder, "lane.json")
    with open(lane, "w") as f:
        json.dump(LANE, f, indent=2)
    with open(os.path.join(folder, "readers.yml"), "w") as f:
        f.write(PLAYBOOK)
    with open(os.path.join(folder, "inventory.ini"), "w") as f:
        f.write("[lanes]\n")
        for host, reader in sorted(readers.items()):
            f.write("%s device_map=%s\n" % (host, reader.map))
        f.write("\n[lanes:vars]\nansible_connection=local\nansible_python_interpreter=%s\n"
                % sys.executable)

    # lane-b holds lane.json already, set by the tool itself; lane-c stops answering.
    prepared = subprocess.run([cli, "apply", lane, "--port", "COM3"], capture_output=True,
                              text=True, env=dict(env, STRIPEWRIGHT_DEVICE_MAP=readers["lane-b"].map))
    if not check(prepared.returncode == 0, "lane-b set up: " + prepared.stdout + prepared.stderr):
        return
    check(settings_sent(readers["lane-b"].frames()),
          "the frame log shows the settings that set lane-b up")
    readers["lane-c"].command("fault silent", "fault set: silent")

    def run_play(label, *options):
        before = dict((host, len(reader.frames())) for host, reader in readers.items())
        start = time.monotonic()
        run = subprocess.run(
            ["ansible-playbook", "-v", "-i", "inventory.ini", "readers.yml"] + list(options),
            cwd=folder, env=env, capture_output=True, text=True)
        print("== %s: %.1f s, exit status %d" % (label, time.monotonic() - start, run.returncode))
        print(run.stdout[run.stdout.find("PLAY RECAP"):].strip(), flush=True)
        check(run.returncode == 2, "%s: one host failed, so the play's exit status is 2" % label)
        sent = dict((host, reader.frames()[before[host]:]) for host, reader in readers.items())
        return run.stdout, results(run.stdout), recap(run.stdout), sent

    setting_task = "Every reader as lane.json says"
    info_task = "What the station has"

    # Check mode first: every reader is read, none is sent a setting.
    out, found, counts, sent = run_play("--check --diff", "--check", "--diff")
    for host in ("lane-a", "lane-b"):
        check(GET_CONFIGURATION in sent[host], "check mode reads %s's reader" % host)
    for host, codes in sent.items():
        check(not settings_sent(codes), "check mode sent %s a setting: %s" % (host, codes))
    check(counts.get("lane-a", {}).get("changed") == 1, "check mode: lane-a would change")
    check(counts.get("lane-b", {}).get("changed") == 0, "check mode: lane-b holds lane.json")
    check(counts.get("lane-c", {}).get("failed") == 1, "check mode: lane-c failed")
    status, result = found.get((setting_task, "lane-a"), (None, {}))
    check(status == "changed", "check mode: lane-a's task changed")
    diffs = shown_diffs(out)
    check(len(diffs) == 1 and "COM3" in diffs[0]["before_header"],
          "one reader's diff is shown, lane-a's:\n" + out)
    if diffs:
        check(set(diffs[0]["before"]) == FACTORY_DIFFERS and set(diffs[0]["after"]) == FACTORY_DIFFERS,
              "lane-a's diff has the differing keys: %s" % diffs[0])
        check(diffs[0]["before"].get("read_mode") == "null"
              and diffs[0]["after"].get("read_mode") == '"auto"',
              "lane-a's diff: read_mode from null to auto: %s" % diffs[0])
    status, result = found.get((info_task, "lane-a"), (None, {}))
    info = result.get("readers") or [{}]
    check(len(info) == 1 and info[0].get("port") == "COM3" and info[0].get("answers") is True,
          "reader_info lists lane-a's reader: %s" % info)
    check(info[0].get("settings", {}).get("read_mode") is None,
          "in check mode lane-a's reader still holds what it held: %s" % info)

    # For real: lane-a changes, lane-b is sent no setting, lane-c fails, the others go on.
    out, found, counts, sent = run_play("apply")
    check(settings_sent(sent["lane-a"]), "lane-a was sent its settings")
    check(not settings_sent(sent["lane-b"]), "lane-b was sent a setting: %s" % sent["lane-b"])
    check(not settings_sent(sent["lane-c"]), "the silent lane-c was sent a setting")
    check(counts.get("lane-a") == dict(ok=2, changed=1, unreachable=0, failed=0, skipped=0,
                                       rescued=0, ignored=0), "apply: lane-a %s" % counts)
    check(counts.get("lane-b", {}).get("changed") == 0 and counts["lane-b"].get("ok") == 2,
          "apply: lane-b ok, unchanged: %s" % counts)
    check(counts.get("lane-c", {}).get("failed") == 1, "apply: lane-c failed: %s" % counts)
    status, result = found.get((setting_task, "lane-c"), (None, {}))
    check(status == "fatal" and "COM3" in result.get("msg", "")
          and "silent: no answer" in result.get("msg", "")
          and "expected 1 reader(s), 0 answer" in result.get("msg", ""),
          "lane-c's failure names its reader and why: %s" % result.get("msg"))
    status, result = found.get((setting_task, "lane-a"), (None, {}))
    steps = [s.get("outcome") for r in result.get("readers", []) for s in r.get("steps") or []]
    check(status == "changed" and "applied" in steps, "lane-a's steps: %s" % result)
    status, result = found.get((info_task, "lane-a"), (None, {}))
    held = (result.get("readers") or [{}])[0].get("settings") or {}
    wanted = dict((k, v) for k, v in LANE.items() if k not in ("format", "version"))
    check(dict((k, held.get(k)) for k in wanted) == wanted,
          "reader_info reads lane.json's settings back from lane-a: %s" % held)

    # The same play again: nothing to change.
    out, found, counts, sent = run_play("again")
    for host in ("lane-a", "lane-b"):
        check(counts.get(host, {}).get("changed") == 0, "again: %s unchanged: %s" % (host, counts))
        check(not settings_sent(sent[host]), "again: %s was sent a setting" % host)
    check(counts.get("lane-c", {}).get("failed") == 1, "again: lane-c failed: %s" % counts)


def installed_docs(folder, env, collection, version):
    """The tarball ansible-galaxy builds installs, and ansible-doc describes both modules."""
    start = time.monotonic()
    built = subprocess.run(
        ["ansible-galaxy", "collection", "build", collection, "--output-path", folder],
        cwd=folder, env=env, capture_output=True, text=True)
    tarball = os.path.join(folder, "stripewright-readers-%s.tar.gz" % version)
    if not check(built.returncode == 0 and os.path.isfile(tarball),
                 "ansible-galaxy builds %s:\n%s%s" % (tarball, built.stdout, built.stderr)):
        return
    installed = os.path.join(folder, "installed")
    install = subprocess.run(
        ["ansible-galaxy", "collection", "install", tarball, "-p", installed],
        cwd=folder, env=env, capture_output=True, text=True)
    check(install.returncode == 0, "ansible-galaxy installs it:\n" + install.stdout + install.stderr)
    doc_env = dict(env, ANSIBLE_COLLECTIONS_PATH=installed)
    for module, options in (("reader_settings", ("settings", "src", "port", "all", "baud",
                                                 "timeout", "expect", "force", "cli")),
                            ("reader_info", ("settings", "timeout", "cli"))):
        doc = subprocess.run(["ansible-doc", "stripewright.readers." + module], cwd=folder,
                             env=doc_env, capture_output=True, text=True)
        check(doc.returncode == 0 and doc.stderr.strip() == "",
              "ansible-doc %s: %s" % (module, doc.stderr))
        for option in options:
            check(re.search(r"^[-=] %s$" % option, doc.stdout, re.MULTILINE),
                  "ansible-doc %s shows option %s" % (module, option))
        check("EXAMPLES:" in doc.stdout and "RETURN VALUES:" in doc.stdout,
              "ansible-doc %s shows examples and return values" % module)
    print("== ansible-galaxy build, install, ansible-doc: %.1f s" % (time.monotonic() - start))


if __name__ == "__main__":
    sys.exit(main())
