#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the Stripewright authors
# MIT License (see LICENSE in the Stripewright sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: reader_info
short_description: The T830+ card readers of a station, and their settings
version_added: "1.0.0"
description:
  - Lists the T830+ magnetic-stripe readers the managed host reaches, with C(stripewright-cli
    list), and with I(settings) reads each one's settings, with C(stripewright-cli get --all).
  - Sends no setting; never changes anything.
  - A port where no reader answers is listed with its state and problem; it does not fail the
    task.
options:
  settings:
    description:
      - Read the settings of every reader too.
    type: bool
    default: false
  timeout:
    description:
      - How long each answer of a reader is waited for, in seconds (more than 0, up to 600).
        Without it C(stripewright-cli) waits 10 s.
    type: float
  cli:
    description:
      - The path of C(stripewright-cli) on the managed host. By default it is found on the
        C(PATH).
    type: path
attributes:
  check_mode:
    description: Runs as without check mode; it only reads.
    support: full
  diff_mode:
    description: Nothing to show; it changes nothing.
    support: none
notes:
  - Virtual readers (C(t830-sim)) are found in the device map that the environment variable
    C(STRIPEWRIGHT_DEVICE_MAP) names; set it in the task's C(environment) to reach them.
requirements:
  - stripewright-cli (the stripewright package) on the managed host
seealso:
  - module: stripewright.readers.reader_settings
author:
  - Stripewright developers
"""

EXAMPLES = r"""
- name: The station's readers and their settings
  stripewright.readers.reader_info:
    settings: true
  register: station

- name: Every station has its reader
  ansible.builtin.assert:
    that: station.readers | selectattr('answers') | list | length >= 1
"""

RETURN = r"""
readers:
  description:
    - Every port and USB HID interface C(stripewright-cli list --json) considered, in its order,
      with C(kind), C(port), C(path), C(product_id), C(baud_rate), C(stable_name), C(state)
      (C(answers), C(in_use), C(no_permission), C(silent), C(failed)), C(answers), C(firmware)
      and C(problem).
    - With I(settings), each also has C(settings), what the reader holds as a settings file
      holds it (null when it was not read), and C(settings_reason), why it was not read (null
      when it was).
  returned: always
  type: list
  elements: dict
  sample:
    - kind: com
      port: COM3
      path: /dev/pts/3
      product_id: null
      baud_rate: 115200
      stable_name: null
      state: answers
      answers: true
      firmware: T830P-SIM 1.00
      problem: null
      settings: {read_mode: auto, output_interface: uart, data_error_output: false,
                 baud_rate: 115200, tracks: [null, null, null]}
      settings_reason: null
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule


def run_json(module, cmd):
    rc, out, err = module.run_command(cmd)
    try:
        document = json.loads(out)
    except ValueError:
        module.fail_json(
            msg="stripewright-cli printed no JSON (exit status %d)" % rc, cmd=cmd, rc=rc, stderr=err
        )
    if isinstance(document, dict) and document.get("result") == "usage_error":
        module.fail_json(msg="stripewright-cli refused: %s" % document.get("reason"), cmd=cmd, rc=rc)
    return document


def same_reader(listed, got):
    if listed.get("kind") != got.get("kind"):
        return False
    if listed.get("kind") == "com" and listed.get("port"):
        return listed.get("port") == got.get("port")
    return listed.get("path") == got.get("path")


def main():
    module = AnsibleModule(
        argument_spec=dict(
            settings=dict(type="bool", default=False),
            timeout=dict(type="float"),
            cli=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    if params["timeout"] is not None and not 0.001 <= params["timeout"] <= 600:
        module.fail_json(msg="timeout is a number of seconds above 0 and up to 600")
    cli = params["cli"] or module.get_bin_path("stripewright-cli", required=True)
    if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
        module.fail_json(msg="cli: %s is not a program this user may run" % cli)
    timeout = []
    if params["timeout"] is not None:
        timeout = ["--timeout", ("%.3f" % params["timeout"]).rstrip("0").rstrip(".")]

    # list ends with 1 where no reader answers: the list says so, and that is the answer.
    readers = run_json(module, [cli, "list", "--json"] + timeout).get("readers", [])
    if params["settings"]:
        got = run_json(module, [cli, "get", "--all", "--json"] + timeout)
        for reader in readers:
            match = [g for g in got if same_reader(reader, g)]
            read = match[0] if match else {}
            reader["settings"] = read.get("settings")
            reader["settings_reason"] = (
                None if read.get("settings") is not None
                else read.get("reason") or "not read: not found by get --all"
            )
    answering = len([r for r in readers if r.get("answers")])
    module.exit_json(
        changed=False,
        readers=readers,
        msg="%d reader(s), %d answer" % (len(readers), answering),
    )


if __name__ == "__main__":
    main()
