#!/usr/bin/env python3
"""The manual pages in docs/man against the programs they describe.

Usage: man_pages_test.py MAN_DIR BIN_DIR

Each program page has the sections a reader looks for; the options of each
OPTIONS part are exactly those the program's --help (or a subcommand's) lists;
zolt-cardsim's page lists every control command `zolt-cardsim ctl --help`
names, and no other; groff formats every page without a warning, in a UTF-8
locale and in the C locale (the ASCII device man then uses).
"""
import os
import re
import subprocess
import sys

PROGRAM_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                    "EXAMPLES", "SEE ALSO"]
# page -> (OPTIONS subsection, or "" for the part before any, -> the help that lists those options)
PAGES = {
    "zoltcard.1": {"": ["zoltcard", "--help"]} | {
        f"zoltcard {c}": ["zoltcard", c, "--help"]
        for c in ["run", "random", "probe", "sm4-ctr", "rc", "trace", "bench"]},
    "cardconsole.1": {"": ["cardconsole", "--help"]},
    "zolt-cardsim.1": {"": ["zolt-cardsim", "--help"]},
}
OTHER_PAGES = ["zolt-provider.7", "zolt_pcie_api.7"]
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def plain(roff_line):
    """A roff line as text: no macro name, font escapes or quotes."""
    line = re.sub(r"^\.(B|I|BR|BI|IB|RB|RI|IR)\s+", "", roff_line)
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\e", "\\").replace('"', "")
    return line


def sections(page_text):
    """{section: [lines]}, with .SS lines kept in their section."""
    out, current = {}, None
    for line in page_text.splitlines():
        m = re.match(r'^\.SH\s+"?([^"]*)"?\s*$', line)
        if m:
            current = m.group(1)
            out[current] = []
        elif current is not None:
            out[current].append(line)
    return out


def tags(lines):
    """{subsection: [tag lines of .TP items]} of one section."""
    out, sub, after_tp = {"": []}, "", False
    for line in lines:
        m = re.match(r'^\.SS\s+"?([^"]*)"?\s*$', line)
        if m:
            sub = m.group(1)
            out[sub] = []
        elif line.startswith(".TP"):
            after_tp = True
        elif after_tp:
            out[sub].append(plain(line))
            after_tp = False
    return out


def help_options(text):
    """Options in a --help text: the first column of lines that start with one, and the usage lines."""
    found = set()
    usage = False
    for line in text.splitlines():
        stripped = line.strip()
        if re.match(r"^(usage|Usage|or):", stripped) or (usage and stripped.startswith("zolt")):
            usage = True
            found |= set(OPTION.findall(stripped))
            continue
        usage = False
        if stripped.startswith("-"):
            found |= set(OPTION.findall(re.split(r"\s{2,}", stripped)[0]))
    return found


def run_help(bin_dir, argv):
    r = subprocess.run([os.path.join(bin_dir, argv[0])] + argv[1:], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, (argv, r.returncode, r.stderr)
    return r.stdout


def command_key(words):
    """The command's own words: up to the first placeholder, option or bracket."""
    key = []
    for w in words:
        if not re.match(r"^[a-z][a-z|-]*$", w):
            break
        key.append(w)
    return " ".join(key)


def check_ctl_commands(page_sections, bin_dir, failures):
    text = run_help(bin_dir, ["zolt-cardsim", "ctl", "--help"])
    listed = text.split("Commands:", 1)[1]
    want = {command_key(line.split()) for line in listed.splitlines() if line.strip()} - {""}
    got = {command_key(re.sub(r"\s*\|\s*", "|", t).split())
           for t in tags(page_sections.get("CONTROL COMMANDS", []))[""]} - {""}
    if want != got:
        failures.append(f"zolt-cardsim.1 CONTROL COMMANDS: missing {sorted(want - got)}, extra {sorted(got - want)}")


# The menus' names that cardconsole.1 shows where the output can show Chinese.
CONSOLE_MENU_TEXTS = ["\u5bc6\u94a5\u7ba1\u7406", "\u8bbe\u5907\u7ba1\u7406", "\u9000\u51fa"]


def render(path, device, locale):
    """groff's output of a page and its warnings, as man renders it in `locale` (UTF-8 or ASCII)."""
    env = dict(os.environ, LC_ALL=locale)
    return subprocess.run(["groff", "-k", "-man", f"-T{device}", "-P-cbu", "-ww", path],
                          capture_output=True, text=True, encoding="utf-8", env=env)


def check_groff(path, failures):
    page = os.path.basename(path)
    for device, locale in [("utf8", "C.UTF-8"), ("ascii", "C")]:
        r = render(path, device, locale)
        if r.returncode != 0 or r.stderr.strip():
            failures.append(f"{page}: groff -T{device} (LC_ALL={locale}): {r.stderr.strip()}")
        elif page == "cardconsole.1":
            shown = [t for t in CONSOLE_MENU_TEXTS if t in r.stdout]
            if shown != (CONSOLE_MENU_TEXTS if device == "utf8" else []):
                failures.append(f"{page}: groff -T{device} shows the menu texts {shown}")


def main():
    man_dir, bin_dir = sys.argv[1], sys.argv[2]
    failures = []
    for page, parts in PAGES.items():
        path = os.path.join(man_dir, page)
        page_sections = sections(open(path, encoding="utf-8").read())
        missing = [s for s in PROGRAM_SECTIONS if s not in page_sections]
        if missing:
            failures.append(f"{page}: no section {missing}")
        page_tags = tags(page_sections.get("OPTIONS", []))
        if set(page_tags) != set(parts):
            failures.append(f"{page}: OPTIONS subsections {sorted(page_tags)}, expected {sorted(parts)}")
        for sub, argv in parts.items():
            want = help_options(run_help(bin_dir, argv))
            got = set().union(*(set(OPTION.findall(t)) for t in page_tags.get(sub, []))) if page_tags.get(sub) else set()
            if want != got:
                failures.append(f"{page} {sub or 'OPTIONS'} vs {' '.join(argv)}: "
                                f"not in the page {sorted(want - got)}, not in --help {sorted(got - want)}")
        if page == "zolt-cardsim.1":
            check_ctl_commands(page_sections, bin_dir, failures)
        check_groff(path, failures)
    for page in OTHER_PAGES:
        path = os.path.join(man_dir, page)
        page_sections = sections(open(path, encoding="utf-8").read())
        for s in ["NAME", "DESCRIPTION", "ENVIRONMENT", "SEE ALSO"]:
            if s not in page_sections:
                failures.append(f"{page}: no section {s}")
        check_groff(path, failures)
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print(f"{len(PAGES) + len(OTHER_PAGES)} manual pages agree with their programs")


if __name__ == "__main__":
    main()
