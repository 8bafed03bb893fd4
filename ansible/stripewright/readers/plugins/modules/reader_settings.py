#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the Stripewright authors
# MIT License (see LICENSE in the Stripewright sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: reader_settings
short_description: Bring a station's T830+ card readers to the given settings
version_added: "1.0.0"
description:
  - Brings one T830+ magnetic-stripe reader of the managed host, or all of its readers, to the
    settings given, with C(stripewright-cli apply). Each reader is read first and is sent only
    the settings it does not hold yet, so a reader that holds them all is sent no setting and the
    task is C(ok).
  - In check mode the readers are read and planned with C(stripewright-cli apply --dry-run), and
    no setting is sent; the task is C(changed) when a setting would be sent.
  - In diff mode the result's C(diff) shows, reader by reader, the settings that differ, as the
    reader holds them (before) and as they are wanted (after).
  - The task fails (the host, not the play) when any reader failed, did not answer, or fewer
    readers than I(expect) answered, and its C(msg) names every such reader with the reason.
  - The module runs C(stripewright-cli) with C(--json) and reads its JSON document only.
options:
  settings:
    description:
      - The settings, as a settings file holds them (see the reader settings reference of
        Stripewright), any of C(output_interface), C(read_mode), C(data_error_output), C(tracks)
        and C(baud_rate). A key left out, or C(null), leaves that setting as the reader has it.
      - They are written, with C(format) and C(version), to a temporary file of mode 0600 on the
        managed host, which is removed afterwards.
      - Exactly one of I(settings) and I(src) is given.
    type: dict
  src:
    description:
      - The path of a settings file on the managed host.
    type: path
  port:
    description:
      - The reader. C(COMn) (C(COM1) to C(COM255)) is the reader on that COM port, C(hid) the
        reader over USB HID, and anything else a device (C(--device)); a hidraw node, a serial
        device, or a name that outlives a reboot as C(stripewright-cli list) shows it
        (C(/dev/serial/by-id/...), C(hid-serial:TEXT), C(hid-phys:TEXT)).
      - Exactly one of I(port) and I(all) is given.
    type: str
  all:
    description:
      - Every reader of the managed host (C(--all)), served at the same time. A port where no
        reader answers is a reader that failed.
    type: bool
  baud:
    description:
      - The rate to open a COM port at, or C(auto) to ask every rate in turn. Without it the
        reader's rate is found, 115200 bit/s first.
    type: str
    choices: ["9600", "19200", "28800", "38400", "57600", "115200", "auto"]
  timeout:
    description:
      - How long each answer of a reader is waited for, in seconds (more than 0, up to 600).
        Without it C(stripewright-cli) waits 10 s.
    type: float
  expect:
    description:
      - With I(all), the number of readers the host should have; the task fails when fewer
        answer.
    type: int
  force:
    description:
      - Send every setting, also those a reader already holds.
    type: bool
    default: false
  cli:
    description:
      - The path of C(stripewright-cli) on the managed host. By default it is found on the
        C(PATH).
    type: path
attributes:
  check_mode:
    description: Reads the readers and sends no setting; reports what would be sent.
    support: full
  diff_mode:
    description: Shows each reader's differing settings, as it holds them and as wanted.
    support: full
notes:
  - Virtual readers (C(t830-sim)) are found in the device map that the environment variable
    C(STRIPEWRIGHT_DEVICE_MAP) names; set it in the task's C(environment) to reach them.
  - A reader answers one program at a time. The task fails for a reader another program holds
    open, and sends it nothing.
requirements:
  - stripewright-cli (the stripewright package) on the managed host
seealso:
  - module: stripewright.readers.reader_info
author:
  - Stripewright developers
"""

EXAMPLES = r"""
- name: Every reader of the lane as lane.json says
  stripewright.readers.reader_settings:
    settings: "{{ lookup('ansible.builtin.file', 'lane.json') | from_json }}"
    all: true
    expect: 1

- name: The front desk reader in auto read mode, track 3 off
  stripewright.readers.reader_settings:
    port: COM3
    settings:
      read_mode: auto
      tracks: [null, null, {enabled: false}]

- name: A reader named by its USB serial number, from a file already on the host
  stripewright.readers.reader_settings:
    port: hid-serial:A1B2C3
    src: /etc/stripewright/lane.json
    timeout: 2
"""

RETURN = r"""
readers:
  description:
    - What C(stripewright-cli) found, one object a reader, as its C(--json) prints them
      (C(apply), or C(dry-run) in check mode).
    - Each has C(kind), C(port), C(path), C(baud_rate), C(product_id), C(command), C(result)
      (C(ok), C(differs), C(failed), C(unreachable)) and C(reason) (null when ok), with the
      command's own keys (C(steps), C(changed), C(before), C(settings) after C(apply);
      C(would_send), C(differences), C(settings) in check mode).
  returned: when stripewright-cli printed its results
  type: list
  elements: dict
  sample:
    - kind: com
      port: COM3
      path: /dev/pts/3
      baud_rate: 115200
      product_id: null
      command: apply
      result: ok
      reason: null
      file: /tmp/ansible-tmp/reader-settings-x1y2.json
      changed: true
      steps: [{setting: "read_mode = auto", outcome: applied}]
msg:
  description: What became of the readers; on failure every reader that failed, with the reason.
  returned: always
  type: str
  sample: "COM3 (/dev/pts/3): unreachable: silent: no answer at any rate tried (115200, 9600)"
cmd:
  description: The command that was run.
  returned: when stripewright-cli was run
  type: list
  elements: str
"""

import json
import os
import re
import tempfile

from ansible.module_utils.basic import AnsibleModule

SETTINGS_FORMAT = "stripewright-reader-settings"
COM_PORT = re.compile(r"^COM[1-9][0-9]{0,2}$", re.IGNORECASE)


def rate(value):
    """A rate written as a number or as text, as the text the choices list."""
    if isinstance(value, bool):
        raise TypeError("%r is not a rate" % (value,))
    return str(value)


def reader_options(params):
    if params["all"]:
        return ["--all"]
    port = params["port"]
    if COM_PORT.match(port):
        return ["--port", port.upper()]
    if port.lower() == "hid":
        return ["--hid"]
    return ["--device", port]


def seconds_text(seconds):
    return ("%.3f" % seconds).rstrip("0").rstrip(".")


def reader_name(reader):
    """COM3 (/dev/pts/3), HID /dev/hidraw0, or the device path."""
    if reader.get("port"):
        return "%s (%s)" % (reader["port"], reader.get("path"))
    if reader.get("kind") == "hid":
        return "HID %s" % reader.get("path")
    return str(reader.get("path"))


def took_a_setting(reader):
    """A setting was sent: the reader took it, or no answer came and it may have."""
    if reader.get("changed") is True:
        return True
    return any(step.get("outcome") == "unconfirmed" for step in reader.get("steps") or [])


def diffs(check_mode, readers, settings_file):
    """Reader by reader, the settings that differ: as the reader held them, and as wanted."""
    with open(settings_file) as f:
        wanted = json.load(f)
    for key in ("format", "version"):
        wanted.pop(key, None)
    found = []
    for reader in readers:
        name = reader_name(reader)
        if check_mode:
            differences = reader.get("differences")
            sends = bool(reader.get("would_send"))
        else:
            before = reader.get("before")
            differences = before.get("differences") if before else None
            sends = took_a_setting(reader)
        if differences:
            found.append({
                "before_header": "%s: on the reader" % name,
                "after_header": "%s: wanted" % name,
                "before": dict((d["key"], d["actual"]) for d in differences),
                "after": dict((d["key"], d["wanted"]) for d in differences),
            })
        elif differences is None and sends:
            # Not read first (force sends every setting): what is sent, against nothing known.
            found.append({
                "before_header": "%s: not read" % name,
                "after_header": "%s: wanted" % name,
                "before": {},
                "after": wanted,
            })
    return found


def run(module, cli, settings_file, temporary):
    params = module.params
    cmd = [cli, "apply", settings_file] + reader_options(params) + ["--json"]
    if module.check_mode:
        cmd.append("--dry-run")
    if params["baud"] is not None:
        cmd += ["--baud", params["baud"]]
    if params["timeout"] is not None:
        cmd += ["--timeout", seconds_text(params["timeout"])]
    if params["expect"] is not None:
        cmd += ["--expect", str(params["expect"])]
    if params["force"]:
        cmd.append("--force")

    rc, out, err = module.run_command(cmd)
    try:
        document = json.loads(out)
    except ValueError:
        module.fail_json(
            msg="stripewright-cli printed no JSON (exit status %d)" % rc, cmd=cmd, rc=rc, stderr=err
        )
    if isinstance(document, dict) and document.get("result") == "usage_error":
        reason = str(document.get("reason"))
        if temporary:
            # The place in the temporary file means nothing to the play: the key says it.
            reason = re.sub(r"^%s(:\d+:\d+)?: " % re.escape(settings_file), "settings: ", reason)
        module.fail_json(msg="stripewright-cli refused: %s" % reason, cmd=cmd, rc=rc)
    readers = document if isinstance(document, list) else [document]

    problems = []
    for reader in readers:
        if reader.get("result") != "ok":
            problems.append(
                "%s: %s: %s" % (reader_name(reader), reader.get("result"), reader.get("reason"))
            )
    if params["expect"] is not None:
        answering = len([r for r in readers if r.get("result") != "unreachable"])
        if answering < params["expect"]:
            problems.append("expected %d reader(s), %d answer" % (params["expect"], answering))
    if not problems and rc != 0:
        problems.append("stripewright-cli ended with exit status %d" % rc)

    if module.check_mode:
        changed = any(reader.get("would_send") for reader in readers)
    else:
        changed = any(took_a_setting(reader) for reader in readers)

    result = dict(changed=changed, readers=readers, cmd=cmd)
    if module._diff:
        result["diff"] = diffs(module.check_mode, readers, settings_file)

    if problems:
        result["rc"] = rc
        module.fail_json(msg="; ".join(problems), **result)
    if module.check_mode:
        done = ["%s: %s" % (reader_name(r), "would change" if r.get("would_send") else "holds them")
                for r in readers]
    else:
        done = ["%s: %s" % (reader_name(r), "changed" if took_a_setting(r) else "held them already")
                for r in readers]
    module.exit_json(msg="; ".join(done) or "no reader", **result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            settings=dict(type="dict"),
            src=dict(type="path"),
            port=dict(type="str"),
            all=dict(type="bool"),
            baud=dict(type=rate, choices=["9600", "19200", "28800", "38400", "57600", "115200", "auto"]),
            timeout=dict(type="float"),
            expect=dict(type="int"),
            force=dict(type="bool", default=False),
            cli=dict(type="path"),
        ),
        mutually_exclusive=[["settings", "src"], ["port", "all"]],
        required_one_of=[["settings", "src"], ["port", "all"]],
        supports_check_mode=True,
    )
    params = module.params
    if not params["all"] and not params["port"]:
        module.fail_json(msg="name the reader: port, or all: true")
    if params["expect"] is not None and (not params["all"] or params["expect"] < 0):
        module.fail_json(msg="expect goes with all: true, and is 0 or more")
    if params["timeout"] is not None and not 0.001 <= params["timeout"] <= 600:
        module.fail_json(msg="timeout is a number of seconds above 0 and up to 600")
    cli = params["cli"] or module.get_bin_path("stripewright-cli", required=True)
    if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
        module.fail_json(msg="cli: %s is not a program this user may run" % cli)

    if params["src"] is not None:
        run(module, cli, params["src"], False)
        return
    content = {"format": SETTINGS_FORMAT, "version": 1}
    content.update(params["settings"])
    descriptor, path = tempfile.mkstemp(prefix="reader-settings-", suffix=".json", dir=module.tmpdir)
    try:
        with os.fdopen(descriptor, "w") as f:
            try:
                json.dump(content, f, indent=2)
            except (TypeError, ValueError) as e:
                module.fail_json(msg="settings: not a value a settings file holds: %s" % e)
        run(module, cli, path, True)
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
