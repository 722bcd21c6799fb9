#!/usr/bin/env python3
"""Checks that the manual page and the program's --help agree.

    man_page_check.py PROGRAM MANPAGE

MANPAGE is the page's source (packaging/search-collector.1.in) or an
installed, gzipped page. The commands "search-collector --help" lists must
be the .SS sections under COMMANDS, and for each command the options
"search-collector COMMAND --help" prints must be the options the page lists
for it (the tag lines of its .TP entries), both ways. Prints every
difference; the status is 1 when there is one.
"""

import gzip
import re
import subprocess
import sys


def run_help(program, *args):
    result = subprocess.run([program, *args, "--help"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise SystemExit("%s %s --help ended with status %d: %s"
                         % (program, " ".join(args), result.returncode, result.stderr.strip()))
    return result.stdout


def help_commands(program):
    """The commands of the program's own --help, under "commands:"."""
    commands = []
    listing = False
    for line in run_help(program).splitlines():
        if line.strip() == "commands:":
            listing = True
        elif listing:
            match = re.match(r"^  ([a-z][a-z0-9-]*)\s", line)
            if not match:
                break
            commands.append(match.group(1))
    return commands


def help_options(program, command):
    """The options a command's --help lists, under "options:"."""
    options = set()
    listing = False
    for line in run_help(program, command).splitlines():
        if line.strip() == "options:":
            listing = True
        elif listing:
            match = re.match(r"^  (--[a-z0-9-]+)", line)
            if match:
                options.add(match.group(1))
    return options


def read_page(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as page:
        return page.read().splitlines()


def page_options(lines):
    """{command: set of options} from the .SS sections under .SH COMMANDS."""
    commands = {}
    section = None
    command = None
    tag_next = False
    for line in lines:
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
            command = None
        elif section == "COMMANDS" and line.startswith(".SS"):
            command = line[3:].strip().strip('"')
            commands[command] = set()
        elif command and line.startswith(".TP"):
            tag_next = True
            continue
        elif command and tag_next:
            # The tag line: the option's name in bold, "\-" for each "-".
            text = line.replace("\\-", "-")
            match = re.match(r"^(?:\.B\s+|\.BR\s+|\\fB)(--[a-z0-9-]+)", text)
            if match:
                commands[command].add(match.group(1))
        tag_next = False
    return commands


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    program, page = sys.argv[1], sys.argv[2]
    documented = page_options(read_page(page))
    faults = []
    commands = help_commands(program)
    if not commands:
        faults.append("--help lists no commands")
    for name in commands:
        if name not in documented:
            faults.append("the manual page has no section for the command %s" % name)
    for name in documented:
        if name not in commands:
            faults.append("the manual page describes the command %s, which --help does not list" % name)
    for name in commands:
        if name not in documented:
            continue
        printed = help_options(program, name)
        if not printed:
            faults.append("%s --help lists no options" % name)
        for option in sorted(printed - documented[name]):
            faults.append("%s %s: printed by --help, missing from the manual page" % (name, option))
        for option in sorted(documented[name] - printed):
            faults.append("%s %s: in the manual page, not printed by --help" % (name, option))
    for fault in faults:
        print("man page: " + fault)
    if faults:
        return 1
    print("man page: %d commands, their options agree with --help" % len(commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
