#!/usr/bin/env python3
"""The manual page's options of each command, from each command's own --help: the
definitions the option parser uses, so that the page cannot drift from them. Prints a
help2man include section.
usage: CommandOptions.py QUORVEL_SDP OUT.h2m"""
import re
import subprocess
import sys

program, out = sys.argv[1], sys.argv[2]
COMMANDS = ["write", "check", "learn", "watch", "replay"]


def roff(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def options(command):
    """(names, what) of each option and positional, as --help gives them."""
    help_text = subprocess.run([program, command, "--help"], capture_output=True, text=True, check=True).stdout
    summary = help_text.splitlines()[0]
    entries = []
    for line in help_text.splitlines():
        entry = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if entry:
            entries.append([entry.group(1), entry.group(2) or ""])
        elif re.match(r"^\s{20,}\S", line) and entries:
            entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
    return summary, entries


with open(out, "w") as page:
    page.write("[OPTIONS OF EACH COMMAND]\n")
    for command in COMMANDS:
        summary, entries = options(command)
        page.write(f".SS {command}\n{roff(summary)}\n")
        for names, what in entries:
            if names.startswith("-h,--help"):
                continue
            page.write(f".TP\n.B {roff(names)}\n{roff(what)}\n")
