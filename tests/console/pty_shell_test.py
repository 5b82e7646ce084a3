#!/usr/bin/env python3
"""The top menu and the program around the menus: choices, input that ends, options,
a console stopped at a prompt, a long card list.

Usage: see pty_driver.py.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import pty_driver as d
from pty_driver import pexpect
from pty_driver import (DEFAULT_PWD, TOP, KEY_MENU, KEY_SUB, ASYM_SUB, DEV_MENU, FORMAT_SUB, BACKUP_SUB,
                         OPENING, PWD_PROMPT, LOGIN_OK, pattern, Console, back_out, quit_console)


def case_menus(c):
    c.see(TOP)
    c.type("2")
    c.see(OPENING + "Function [OpenDeviceAndGetEncKey] run success\n" + DEV_MENU)
    for choice, sub in (("1", FORMAT_SUB), ("2", BACKUP_SUB)):
        c.type(choice)
        c.see(sub)
        c.type("0")
        c.see(DEV_MENU)
    c.type("0")
    c.see(TOP)
    c.login_key_management()
    c.see(LOGIN_OK)
    for choice, sub in (("1", KEY_SUB), ("4", ASYM_SUB)):
        c.type(choice)
        c.see(sub)
        c.type("0")
        c.see(KEY_MENU)
    back_out(c, TOP)
    quit_console(c)
    c.check_transcript()
    names = c.names()
    # The device menu never logged in, yet is left with a logout before the close.
    first_close = names.index("ZoltCtlCloseDevice")
    assert names[first_close - 1] == "ZoltCtlLogout" and "ZoltCtlLogin" not in names[:first_close], names
    assert names[-2:] == ["ZoltCtlLogout", "ZoltCtlCloseDevice"], names


def case_invalid_choices(c):
    c.see(TOP)
    for wrong in ("3", "-1", "99999999999", "abc 2", "1x"):
        c.type(wrong)  # the rest of the line ("2") is discarded, never acted on
        c.see("输入错误！" + TOP)
    c.login_key_management()
    c.see(LOGIN_OK)
    for wrong in ("5", "-1", "99"):
        c.type(wrong)
        c.see("输入错误！" + KEY_MENU)
    c.type("1")
    c.see(KEY_SUB)
    c.type("4")
    c.see("输入错误！" + KEY_SUB)
    back_out(c, KEY_MENU, TOP)
    quit_console(c)
    c.check_transcript()
    assert c.names().count("ZoltCtlOpenDevice") == 1

# Input ends at each kind of prompt: the console leaves every menu, logs out and closes what is open, exits 0.
EOF_CASES = [
    # (what, typed input, calls expected last)
    ("top menu", "", []),
    ("device menu", "2\n", ["ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("admin password at entry", "1\n", ["ZoltCtlRequestPwdHashEncPublicKey", "ZoltCtlCloseDevice"]),
    ("key submenu", f"1\n{DEFAULT_PWD}\n1\n", ["ZoltCtlLogin", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("type prompt", f"1\n{DEFAULT_PWD}\n1\n1\n", ["ZoltCtlLogin", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("index prompt", f"1\n{DEFAULT_PWD}\n1\n2\n0\n", ["ZoltCtlLogin", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("HMAC length prompt", f"1\n{DEFAULT_PWD}\n1\n3\n9\n", ["ZoltCtlLogin", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("hex key prompt", f"1\n{DEFAULT_PWD}\n2\n", ["ZoltCtlLogin", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("private-key password prompt", f"1\n{DEFAULT_PWD}\n3\n2\n1\n",
     ["ZoltCtlLogin", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
    ("device operation password", "2\n1\n1\n", ["ZoltCtlRequestPwdHashEncPublicKey", "ZoltCtlLogout",
                                                "ZoltCtlCloseDevice"]),
    ("word cut by the end", f"1\n{DEFAULT_PWD}\n1\n1\n0", ["ZoltCtlListKey", "ZoltCtlLogout", "ZoltCtlCloseDevice"]),
]


def case_eof_prompts(_unused):
    for what, typed, last in EOF_CASES:
        # Input from a pipe that ends, the terminal still the controlling one for stty.
        script = f'printf "%s" "$TYPED" | "{d.CONSOLE}"; echo "EXIT=$?"; stty -a -F /dev/tty'
        c = Console(env={"TYPED": typed}, command="/bin/sh", args=["-c", script])
        try:
            c.child.expect(r"EXIT=(\d+)")
            assert c.child.match.group(1) == "0", (what, c.transcript())
            c.child.expect(pexpect.EOF)
            tty = c.transcript().split("EXIT=0", 1)[1]
            assert re.search(r"(?<!-)\becho\b", tty) and re.search(r"(?<!-)\bicanon\b", tty), (what, tty)
            names = c.names()
            assert names[-len(last):] == last if last else names == [], (what, names)
            assert len(c.transcript()) < 20000, (what, "output kept coming")
        finally:
            c.cleanup()


def case_reads_only_its_input(_unused):
    """The console reads typed bytes one at a time: what follows the last word it needs stays unread,
    never held in a buffer of its own (where a password typed ahead would linger)."""
    script = f'printf "1\\n{DEFAULT_PWD}\\n0\\n0\\nleft-for-the-next-reader\\n" | {{ "{d.CONSOLE}"; cat; }}'
    c = Console(command="/bin/sh", args=["-c", script])
    try:
        c.see_re(pattern(LOGIN_OK))
        c.see_re(pattern(TOP))
        c.see_re(r"left-for-the-next-reader\r*\n")
        c.child.expect(pexpect.EOF)
    finally:
        c.cleanup()


def case_two_cards(_unused):
    # A name list longer than the console's 256-byte buffer: the second scan asks for no more than
    # the buffer holds, and the first card is the one opened.
    names = ",".join(f"card{i:05d}" for i in range(40))
    c = Console(env={"ZOLT_CTL_CARD_NAMES": names})
    try:
        c.see(TOP)
        c.type("2")
        c.see(OPENING + "Function [OpenDeviceAndGetEncKey] run success\n" + DEV_MENU)
        c.type("0")
        c.see(TOP)
        c.type("0")
        c.exit_ok()
        calls = c.calls()
        assert calls[0][:2] == ("ZoltCtlScanDevice", "len=0") and calls[1][:2] == ("ZoltCtlScanDevice", "len=256")
        assert calls[2][:2] == ("ZoltCtlOpenDevice", "card00000"), calls
        admin = [d for n, d, _ in calls if n == "ZoltCtlListAdmin"]
        assert admin == ["len=0", "len=20"], admin
    finally:
        c.cleanup()

# Runs the console as its child on the same terminal, with the interrupt and quit keys
# reaching only the console, then reports how it ended and the terminal's state after it.
SIGNAL_WRAPPER = r"""
import os, resource, signal, sys, termios
signal.signal(signal.SIGINT, signal.SIG_IGN)
signal.signal(signal.SIGQUIT, signal.SIG_IGN)
def child_setup():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
pid = os.fork()
if pid == 0:
    child_setup()
    os.execv(sys.argv[1], sys.argv[1:2])
print("PID", pid, flush=True)
_, status = os.waitpid(pid, 0)
lflag = termios.tcgetattr(0)[3]
print("END signal=%d core=%d echo=%d icanon=%d" % (
    os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0, os.WCOREDUMP(status),
    bool(lflag & termios.ECHO), bool(lflag & termios.ICANON)), flush=True)
"""

# How the console is stopped at a password prompt: a signal sent to it, or the key that sends it.
STOPS = [
    ("SIGTERM", signal.SIGTERM, None),
    ("SIGHUP", signal.SIGHUP, None),
    ("interrupt key", signal.SIGINT, "\x03"),
    ("quit key", signal.SIGQUIT, "\x1c"),
]


def case_killed_at_password(_unused):
    file_cores = not open("/proc/sys/kernel/core_pattern").read().startswith("|")
    for what, sig, key in STOPS:
        for menu in ("1", "2\n2\n1"):  # the key-management login, a device operation's password
            c = Console(command=sys.executable, args=["-c", SIGNAL_WRAPPER, d.CONSOLE])
            try:
                pid = int(c.see_re(r"PID (\d+)").group(1))
                c.see_re(pattern(TOP))
                for choice in menu.split("\n"):
                    c.type(choice)
                c.see_re(pattern(PWD_PROMPT))
                assert c.echo_off(), what
                c.child.send("123")  # half a password typed
                if key:
                    c.child.send(key)
                else:
                    os.kill(pid, sig)
                m = c.see_re(r"END signal=(\d+) core=(\d) echo=(\d) icanon=(\d)")
                assert int(m.group(1)) == sig, (what, m.group(0))
                assert m.group(3) == "1" and m.group(4) == "1", (what, "terminal left without echo", m.group(0))
                if file_cores:
                    assert m.group(2) == "0", (what, "a core file was written")
                    assert not [f for f in os.listdir(c.work) if f.startswith("core")], what
            finally:
                c.cleanup()


def case_options(_unused):
    """Options, a missing terminal and a missing control library are answered without touching the card."""
    missing = {"ZOLT_CTL_LIBRARY": "/nonexistent/libzoltctl.so"}
    rows = [
        # (arguments, new session without a terminal, exit status, stdout pattern, stderr pattern, environment)
        (["--help"], False, 0, r"^Usage: cardconsole \[OPTION\]\n(.|\n)*--version", r"^$", {}),
        (["--version"], False, 0, r"^cardconsole \d+\.\d+\.\d+\n$", r"^$", {}),
        (["--frobnicate"], False, 2, r"^$", r"^cardconsole: unknown argument '--frobnicate'; see cardconsole --help\n$", {}),
        (["--help", "x"], False, 2, r"^$", r"see cardconsole --help\n$", {}),
        ([], True, 1, r"^$", r"^cardconsole: no terminal", {}),
        # Without a loadable control library: help and version still answer, the rest says why in one line.
        (["--help"], False, 0, r"^Usage: cardconsole", r"^$", missing),
        (["--version"], False, 0, r"^cardconsole \d", r"^$", missing),
        ([], False, 1, r"^$", r"^cardconsole: cannot load the control library: /nonexistent/libzoltctl.so: [^\n]*\n$",
         missing),
        (["--ctl-library", "/nonexistent/other.so"], False, 1, r"^$",
         r"^cardconsole: cannot load the control library: /nonexistent/other.so: [^\n]*\n$", missing),
        (["--ctl-library=libc.so.6"], False, 1, r"^$",
         r"^cardconsole: cannot load the control library: libc.so.6: not a control library "
         r"\(no function ZoltCtlScanDevice\)\n$", {}),
        (["--ctl-library"], False, 2, r"^$", r"^cardconsole: no PATH after '--ctl-library'; see cardconsole --help\n$",
         {}),
    ]
    tmp = tempfile.mkdtemp(prefix="zolt_console_")
    try:
        trace = os.path.join(tmp, "trace")
        base = {k: v for k, v in os.environ.items() if not k.startswith("ZOLT_")}
        base.update(ZOLT_CARD_STATE_DIR=os.path.join(tmp, "state"), ZOLT_CTL_TRACE=trace)
        for args, no_tty, status, out, err, extra in rows:
            r = subprocess.run([d.CONSOLE] + args, cwd=tmp, env=base | extra, input=b"1\n12345678\n",
                               capture_output=True, start_new_session=no_tty, timeout=20)
            stdout, stderr = r.stdout.decode(), r.stderr.decode()
            assert r.returncode == status, (args, r.returncode, stdout, stderr)
            assert re.search(out, stdout) and re.search(err, stderr), (args, stdout, stderr)
            assert not os.path.exists(trace), (args, "the card was used")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

OTHER_UID = 65534  # another user: files of theirs are made by root


def _folder_only_we_can_change():
    """A folder nobody but root or this user can change, as the fixtures' script finds it."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "private_folder.sh")
    return subprocess.run([script, os.getcwd()], check=True, capture_output=True, text=True).stdout.strip()


def case_ctl_library_paths(_unused):
    """A control library named by path loads only from a file and folders that nobody but root or this user can
    change; otherwise the console says why, before the loader has read a byte of it (its constructor would run
    with the console's rights)."""
    standin = os.environ["ZOLT_TEST_STANDIN"]
    base = tempfile.mkdtemp(prefix="zolt_ctl_paths_", dir=_folder_only_we_can_change())
    tmp = tempfile.mkdtemp(prefix="zolt_ctl_paths_", dir="/tmp")
    why = r"; a control library is loaded only from a file and folders that nobody but root or you can change\n$"

    def place(name, file_mode=0o644, dir_mode=0o755, file_owner=None, dir_owner=None, under=base):
        folder = os.path.join(under, name)
        os.mkdir(folder)
        path = os.path.join(folder, "libzoltctl.so")
        shutil.copy(standin, path)
        os.chmod(path, file_mode)
        os.chmod(folder, dir_mode)
        if file_owner is not None:
            os.chown(path, file_owner, file_owner)
        if dir_owner is not None:
            os.chown(folder, dir_owner, dir_owner)
        return path

    try:
        good = place("good")
        os.symlink(good, os.path.join(tmp, "link.so"))
        rows = [
            # (what, path, loaded, stderr pattern after the path)
            ("one's own file and folders", good, True, None),
            ("a link, by what it leads to", os.path.join(tmp, "link.so"), True, None),
            ("a file its group may change", place("group", file_mode=0o664), False,
             r"it can be changed by its group \(mode 0664\)" + why),
            ("a folder open to all", place("open", dir_mode=0o777), False,
             r"the folder .*/open can be changed by others \(mode 0777\)" + why),
            ("under the sticky /tmp", place("tmp", under=tmp), False,
             r"the folder /tmp can be changed by others \(mode 1777\)" + why),
        ]
        if os.geteuid() == 0:
            rows += [("another user's file", place("theirs", file_owner=OTHER_UID), False,
                      r"it is owned by user %d, not by root or you" % OTHER_UID + why),
                     ("another user's folder", place("their_dir", dir_owner=OTHER_UID), False,
                      r"the folder .*/their_dir is owned by user %d, not by root or you" % OTHER_UID + why)]
        base_env = {k: v for k, v in os.environ.items() if not k.startswith(("ZOLT_", "LD_DEBUG"))}
        for what, path, loaded, err in rows:
            for how in ("option", "environment"):
                ld = os.path.join(base, "ld")
                env = dict(base_env, LD_DEBUG="files", LD_DEBUG_OUTPUT=ld,
                           ZOLT_CARD_STATE_DIR=os.path.join(base, "state"))
                args = [d.CONSOLE]
                if how == "option":
                    args += ["--ctl-library", path]
                else:
                    env["ZOLT_CTL_LIBRARY"] = path
                r = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                   start_new_session=True, timeout=20)
                stderr = r.stderr.decode()
                seen = "".join(open(os.path.join(base, n), errors="replace").read()
                               for n in os.listdir(base) if n.startswith("ld."))
                for n in os.listdir(base):
                    if n.startswith("ld."):
                        os.unlink(os.path.join(base, n))
                opened = any("file=" + name in seen for name in (path, os.path.realpath(path)))
                assert r.returncode == 1, (what, how, r.returncode, stderr)
                if loaded:
                    assert stderr.startswith("cardconsole: no terminal"), (what, how, stderr)
                    assert opened, (what, how, "the loader's record shows no load")
                else:
                    assert re.search("^cardconsole: cannot load the control library: " + re.escape(path) + ": " +
                                     err, stderr), (what, how, stderr)
                    assert not opened, (what, how, "the library was opened")
    finally:
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    d.main(d.cases(globals()), self_managed={"eof_prompts", "two_cards", "killed_at_password", "options",
                                             "reads_only_its_input", "ctl_library_paths"}, env_for=None)
