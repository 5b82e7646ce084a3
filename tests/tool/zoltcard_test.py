#!/usr/bin/env python3
"""zoltcard from the outside: arguments in, output and exit status out.

    zoltcard_test.py ZOLTCARD ZOLT_CARDSIM offline|card [skip|fail]

`offline` needs no card (usage, rc, the trace reader on a written log).
`card` starts the emulator with a key store of its own and runs again inside it;
where the emulator cannot start it skips, or with `fail` fails.
"""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ZOLTCARD, CARDSIM, GROUP = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
IF_UNAVAILABLE = sys.argv[4] if len(sys.argv) > 4 else "skip"
KEY_HEX = "0123456789abcdeffedcba9876543210"
KEY_INDEX = 7
IV_HEX = "a5001122334455667788990011ffffc0"  # low bytes near a wrap: carries cross bytes
NODE = "zolt_pci0"
OTHER_UID = 65534  # another user: files of theirs are made by root


class Work:
    """A private directory for the files of one test, the library's logs included."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zoltcard_test_")
        self.dir = self.tmp.name
        os.mkdir(self.path("logs"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=0o600):
        p = self.path(name)
        fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        with os.fdopen(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def names(self):
        return sorted(n for n in os.listdir(self.dir) if n != "logs")


def zoltcard(args, work, stdin=b"", env=None, timeout=120):
    e = dict(os.environ, ZOLT_API_LOG_PATH=work.path("logs") + "/")
    e.update(env or {})
    return subprocess.run([ZOLTCARD] + args, input=stdin, capture_output=True, cwd=work.dir, env=e,
                          timeout=timeout)


def ctl(*words):
    subprocess.run([CARDSIM, "ctl"] + list(words), check=True, capture_output=True)


def openssl_ctr(data, key_hex=KEY_HEX, iv_hex=IV_HEX):
    return subprocess.run(["openssl", "enc", "-sm4-ctr", "-K", key_hex, "-iv", iv_hex], input=data,
                          capture_output=True, check=True).stdout


class Table(unittest.TestCase):
    """Rows of (arguments, standard input, exit status, stdout pattern, stderr pattern)."""

    def run_rows(self, rows, work=None):
        work = work or Work()
        for args, stdin, status, out, err in rows:
            with self.subTest(args=" ".join(args)):
                r = zoltcard(args, work, stdin)
                self.assertEqual(r.returncode, status, r.stderr.decode(errors="replace"))
                self.assertRegex(r.stdout.decode(errors="replace"), out)
                self.assertRegex(r.stderr.decode(errors="replace"), err)
                if status != 0:
                    # A failure leaves no output file, not even a temporary one.
                    self.assertEqual(work.names(), [n for n in work.names() if not n.startswith(".")])
                    self.assertNotIn("out", work.names())
                if status == 2 and err:
                    self.assertEqual(len(r.stderr.decode().splitlines()), 1, "one line and see --help")
                    self.assertIn("--help'", r.stderr.decode())


SUBCOMMANDS = ["list", "run", "random", "probe", "sm4-ctr", "rc", "trace", "bench"]
IV_ARGS = ["--iv", IV_HEX]


class Usage(Table):
    def test_usage_rows(self):
        rows = [
            ([], b"", 2, r"^$", r"^zoltcard: no command given \(see 'zoltcard --help'\)$"),
            (["frobnicate"], b"", 2, r"^$", r"unknown command 'frobnicate'"),
            (["--frobnicate"], b"", 2, r"^$", r"unknown option --frobnicate"),
            (["--help"], b"", 0, r"^Usage: zoltcard \[OPTION\] COMMAND" +
             "".join(r"(?s:.*)\n  %s " % s for s in SUBCOMMANDS), r"^$"),
            (["--version"], b"", 0, r"^zoltcard \d+\.\d+\.\d+\n", r"^$"),
            (["random", "--bogus", "4"], b"", 2, r"^$", r"^zoltcard random: unknown option --bogus"),
            (["random", "-o"], b"", 2, r"^$", r"option -o needs a value"),
            (["random"], b"", 2, r"^$", r"one argument"),
            (["random", "0"], b"", 2, r"^$", r"out of range"),
            (["random", "12x"], b"", 2, r"^$", r"'12x' is not a number"),
            (["run", "CMD_RANDOM_GEN", "abc"], b"", 2, r"^$", r"odd number of hex digits"),
            (["run", "CMD_RANDOM_GEN", "zz"], b"", 2, r"^$", r"'z' at position 1 is not a hex digit"),
            (["run", "CMD_NO_SUCH"], b"", 2, r"^$", r"unknown command 'CMD_NO_SUCH'"),
            (["run", "89"], b"", 2, r"^$", r"command index 89 is out of range \(0 to 88\)"),
            (["run", "--manage", "0xC10D", "--endian"], b"", 2, r"^$", r"--endian and --qualifier do not apply"),
            (["run", "0", "-i", "/nonexistent/req"], b"", 2, r"^$", r"cannot open /nonexistent/req: No such file"),
            (["probe", "sm9", "1"], b"", 2, r"^$", r"unknown key type 'sm9'"),
            (["sm4-ctr", "-k", "7"], b"", 2, r"^$", r"--iv is required"),
            (["sm4-ctr"] + IV_ARGS, b"", 2, r"^$", r"either --key-index or --key-file"),
            (["sm4-ctr", "--iv", "00"], b"", 2, r"^$", r"--iv must be 16 bytes"),
            # The key never comes from the command line.
            (["sm4-ctr", "--key", KEY_HEX] + IV_ARGS, b"", 2, r"^$", r"unknown option --key"),
            (["sm4-ctr", "-K", "-"] + IV_ARGS, b"", 2, r"^$", r"cannot both come from standard input"),
            (["sm4-ctr", "-k", "7", "-j", "100"] + IV_ARGS, b"", 2, r"^$", r"multiple of 16"),
            (["sm4-ctr", "-k", "7", "--serial", "-j", "12000"] + IV_ARGS, b"", 2, r"^$", r"up to 11904"),
            (["sm4-ctr", "-k", "7", "-j", "2097168"] + IV_ARGS, b"", 2, r"^$", r"up to 2097152"),
            (["sm4-ctr", "-k", "7", "-d", "all", "--serial"] + IV_ARGS, b"", 2, r"^$", r"not with a card group"),
            (["sm4-ctr", "-k", "7", "--fallback", "software"] + IV_ARGS, b"", 2, r"^$", r"need a card group"),
            (["sm4-ctr", "-k", "7", "-d", "all", "--fallback", "hardware"] + IV_ARGS, b"", 2, r"^$",
             r"--fallback is none or software, not 'hardware'"),
            (["sm4-ctr", "-k", "7", "-d", "all", "-j", "67108880"] + IV_ARGS, b"", 2, r"^$", r"out of range"),
            (["sm4-ctr", "-k", "7", "-i", "/nonexistent/in", "-o", "out"] + IV_ARGS, b"", 2, r"^$",
             r"cannot open /nonexistent/in: No such file"),
            (["sm4-ctr", "-K", "/nonexistent/key", "-i", "/dev/null", "-o", "out"] + IV_ARGS, b"", 2, r"^$",
             r"cannot open /nonexistent/key"),
            (["sm4-ctr", "-K", "-", "-i", "/dev/null", "-o", "out"] + IV_ARGS, b"0123", 2, r"^$",
             r"the key in standard input is neither 16 bytes nor 32 hex digits"),
            # A request that carries a key in its body is never taken from the command line.
            (["run", "CMD_SM4_ECB_ENCRYPT", "00" * 32], b"", 2, r"^$",
             r"command word 0x00009000 carries a key in its body.*give it with --input FILE"),
            (["run", "CMD_PKI_MNG_SM4_IMPORT_TO_INDEX", "-q", "0x0E00", "00" * 20], b"", 2, r"^$",
             r"0x0E000803 carries a key in its body"),
            (["run", "--manage", "0x00009110", "00" * 32], b"", 2, r"^$", r"0x00009110 carries a key"),
            (["run", "0", "--frame", "00" * 8 + "00900000" + "10000000" + "00" * 16], b"", 2, r"^$",
             r"0x00009000 carries a key"),
            (["trace"], b"", 2, r"^$", r"needs a log file"),
            (["trace", "/nonexistent/log"], b"", 2, r"^$", r"cannot open /nonexistent/log"),
            (["trace", "/"], b"", 2, r"^$", r"/ is a directory"),
            # The library opens /dev/zolt_pci* only: a node served elsewhere is refused for that reason.
            (["random", "16", "-d", "/run/card/zolt_pci0"], b"", 2, r"^$",
             r"^zoltcard random: cannot open /run/card/zolt_pci0: the library opens card nodes only as "
             r"/dev/zolt_pci\*; for the emulator's card, run 'zolt-cardsim run -- zoltcard random \.\.\.' "
             r"instead, which gives it a private /dev"),
            (["probe", "-d", "zolt_pci0", "sm4", "1"], b"", 2, r"^$", r"cannot open zolt_pci0: the library opens"),
            (["random", "16", "-d", "/dev/null"], b"", 2, r"^$", r"cannot open /dev/null: the library opens"),
        ]
        rows += [([s, "--help"], b"", 0, r"^Usage: zoltcard %s\b" % re.escape(s), r"^$") for s in SUBCOMMANDS]
        self.run_rows(rows)

    @unittest.skipIf(glob.glob("/dev/zolt_pci*"), "this machine has a card")
    def test_no_card(self):
        self.run_rows([
            (["list"], b"", 1, r"^library interface version 126\ncard nodes: none\n$", r"no card node under /dev"),
            (["random", "16", "--hex"], b"", 1, r"^$", r"^zoltcard random: cannot open the card: 260 "
             r"ZOLT_ERR_NO_CARD: no card node under /dev"),
        ])

    def test_output_through_a_link_is_refused(self):
        work = Work()
        work.write("target", b"keep")
        os.symlink(work.path("target"), work.path("out"))
        r = zoltcard(["random", "16", "-o", "out"], work)
        self.assertEqual(r.returncode, 2)
        self.assertIn("out is a symbolic link", r.stderr.decode())
        self.assertEqual(work.read("target"), b"keep")


    @unittest.skipUnless(os.geteuid() == 0, "making a file of another user needs root")
    def test_another_users_fifo_is_refused(self):
        work = Work()
        os.mkfifo(work.path("fifo"), 0o666)
        os.chown(work.path("fifo"), OTHER_UID, OTHER_UID)
        # Its owner reads it: a write would reach them.
        reader = os.open(work.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            for args in (["random", "16", "-o", "fifo"],
                         ["sm4-ctr", "-k", "7", "-i", "/dev/null", "-o", "fifo"] + IV_ARGS):
                with self.subTest(args[0]):
                    r = zoltcard(args, work)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn("fifo is a FIFO owned by user %d, not by you or root; not writing into it"
                                  % OTHER_UID, r.stderr.decode())
            self.assertEqual(os.read(reader, 100), b"")
        finally:
            os.close(reader)

    def test_key_file_permissions(self):
        """As ssh treats private keys; the message says how to mend it."""
        too_open = r"permissions %s for the key file {name} are too open: others may read or change the key; run "
        rows = [(0o644, None, too_open % "0644" + r"'chmod 600 {fix}'"),
                (0o640, None, too_open % "0640"),
                (0o602, None, too_open % "0602"),
                (0o600, OTHER_UID, r"the key file {name} is owned by user %d, not by you: copy the key into a file "
                                   r"of your own with mode 0600" % OTHER_UID)]
        for mode, owner, message in rows:
            if owner is not None and os.geteuid() != 0:
                continue  # only root can give the file away; the mode rows still run
            work = Work()
            work.write("key", KEY_HEX + "\n", mode)
            os.chmod(work.path("key"), mode)
            if owner is not None:
                os.chown(work.path("key"), owner, owner)
            args = ["sm4-ctr", "-i", "/dev/null", "-o", "out"] + IV_ARGS
            for how in ("named", "redirected"):
                with self.subTest(mode=oct(mode), owner=owner, how=how):
                    with open(work.path("key"), "rb") as f:
                        r = subprocess.run([ZOLTCARD] + args + (["-K", "key"] if how == "named" else ["-K", "-"]),
                                           stdin=f, capture_output=True, cwd=work.dir)
                    name, fix = ("key", "key") if how == "named" else ("standard input", "FILE")
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertRegex(r.stderr.decode(), message.format(name=re.escape(name), fix=fix))
                    self.assertNotIn("out", work.names())


class Codes(Table):
    def test_code_rows(self):
        self.run_rows([
            (["rc", "0"], b"", 0, r"^0 library result ZOLT_OK: success", r"^$"),
            (["rc", "265"], b"", 0, r"^265 library result ZOLT_ERR_TIMEOUT: the time limit was reached", r"^$"),
            (["rc", "262"], b"", 0, r"ZOLT_ERR_FRAME_LEN", r"^$"),
            (["rc", "126"], b"", 0, r"^126 errno ENOKEY: Required key not available\n$", r"^$"),
            (["rc", "ENOKEY"], b"", 0, r"^126 errno ENOKEY", r"^$"),
            (["rc", "ZOLT_ERR_NO_CARD"], b"", 0, r"^260 library result ZOLT_ERR_NO_CARD", r"^$"),
            # 2 is an errno value and a status word of the card alike: both readings.
            (["rc", "2"], b"", 0, r"^2 errno ENOENT: .*\n2 card status CARD_NO_KEY: no such key\n$", r"^$"),
            (["rc", "0x02000000"], b"", 0, r"^33554432 \(0x02000000\) key probe result CARD_NO_KEY: the card's status 2 read "
             r"big-endian: no such key", r"^$"),
            (["rc", "0x0C000006"], b"", 0, r"^201326598 \(0x0C000006\) control library ZOLT_CTL_ERR_AUTH: wrong password", r"^$"),
            (["rc", "ZOLT_CTL_ERR_NO_KEY"], b"", 0, r"^201326601 \(0x0C000009\) control library", r"^$"),
            (["rc", "-1"], b"", 0, r"^-1 close result", r"^$"),
            (["rc", "257"], b"", 1, r"^257 unknown", r"^$"),
            (["rc", "12", "265"], b"", 0, r"^12 errno ENOMEM.*\n265 library result", r"^$"),
            (["rc", "bogus"], b"", 2, r"^$", r"'bogus' is not a number"),
            (["rc"], b"", 2, r"^$", r"needs a code"),
        ])


# A level-3 log as the library writes it, with what a hostile or damaged file adds.
T = "2026-03-05T14:07:09.%03d+0800 [thread-77]"
FIXTURE_LOG = "\n".join([
    "<2> " + T % 1 + " [zolt_pcie_open_fd]: open fd[5] from zolt pcie hsm",
    "<3> " + T % 2 + " [zolt_pcie_cmd_run]: write command CMD_RANDOM_GEN to zolt pcie hsm",
    "<3> " + T % 2 + " [zolt_pcie_cmd_run]: trace [write content] length 20",
    "00 00 00 00 00 00 00 00   0d c1 00 00 04 00 00 00 ",
    "00 00 00 00 ",
    "<3> " + T % 9 + " [zolt_pcie_cmd_run]: read command CMD_RANDOM_GEN from zolt pcie hsm",
    "<3> " + T % 9 + " [zolt_pcie_cmd_run]: trace [read content] length 20",
    "00 00 00 00 00 00 00 00   00 00 00 00 04 00 00 00 ",
    "de ad be ef ",
    "this line is not the library's",
    "<3> " + T % 10 + " [zolt_pcie_cmd_run]: write command CMD_SM4_ECB_ENCRYPT to zolt pcie hsm",
    "<3> " + T % 10 + " [zolt_pcie_cmd_run]: trace [write content] length 17",
    "00 00 00 00 00 00 00 00   00 90 00 00 00 00 00 00 ",
    "00 ",
    "<1> " + T % 11 + " [zolt_pcie_cmd_run]: line 783 check failed, check field[0x00000011--0x00000010], "
    "errno is 262",
    "",
    "<3> " + T % 20 + " [zolt_pcie_cmd_run]: write command CMD_SM3_INIT to zolt pcie hsm",
    "<3> " + T % 20 + " [zolt_pcie_cmd_run]: trace [write content] length 16",
    "00 00 00 00 00 00 00 00   00 81 00 00 00 00 00 00 ",
    "<1> " + T % 70 + " [zolt_pcie_cmd_run]: first read command CMD_SM3_INIT from zolt pcie hsm timeout, it cost "
    "50012 us",
    "<1> " + T % 130 + " [zolt_pcie_cmd_run]: read command CMD_SM3_INIT from zolt pcie hsm timeout, it cost 50007 us",
    "<3> " + T % 140 + " [zolt_pcie_cmd_run]: write command CMD_SM4_ECB_ENCRYPT to zolt pcie hsm",
    "<3> " + T % 140 + " [zolt_pcie_cmd_run]: trace [write content] length 20",
    "00 00 00 00 00 00 00 00   00 90 00 00 04 00 00 00 ",
    "00 00 00 00 ",
    "<3> " + T % 141 + " [zolt_pcie_cmd_run]: read command CMD_SM4_ECB_ENCRYPT from zolt pcie hsm",
    "<3> " + T % 141 + " [zolt_pcie_cmd_run]: trace [read content] length 4294967295",
    "00 00 00 00 00 00 00 00   02 00 00 00 ",
    "<3> " + T % 150 + " [zolt_pcie_cmd_run_ctr]: write ctr command to zolt pcie hsm",
    "<3> " + T % 150 + " [zolt_pcie_cmd_run_ctr]: trace [write content] length 2032",
    "<3> " + T % 151 + " [zolt_pcie_cmd_run_ctr]: write ctr command to zolt pcie hsm",
    "<3> " + T % 151 + " [zolt_pcie_cmd_run_ctr]: trace [write content] length 2032",
    "<3> " + T % 155 + " [zolt_pcie_cmd_run_ctr]: read ctr command from zolt pcie hsm",
    "<3> " + T % 155 + " [zolt_pcie_cmd_run_ctr]: trace [read content] length 2032",
    "<1> " + T % 158 + " [zolt_pcie_cmd_run_ctr]: read ctr command head32[2] is [00000003]",
    "<3> " + T % 160 + " [zolt_pcie_cmd_run_manage]: write command 0E00C114 to zolt pcie hsm",
    "<3> " + T % 160 + " [zolt_pcie_cmd_run_manage]: trace [write content] length 20",
    "<3> " + T % 161 + " [zolt_pcie_cmd_run_manage]: tring to check key index[2:7] exist or not",
    "<3> " + T % 161 + " [_check_key_exist]: trace [check key exist, write content] length 28",
    "00 00 00 00 00 00 00 00   01 11 0d 00 0c 00 00 00 ",
    "00 00 00 02 00 00 00 07   00 00 00 00 ",
    "<3> " + T % 162 + " [_check_key_exist]: trace [check key exist, read content] length 16",
    "00 00 00 00 00 00 00 00   02 00 00 00 00 00 00 00 ",
    "<1> " + T % 162 + " [_check_key_exist]: check key exist[2:7], head32[2] is [00000002]",
    "<3> 2026-03-05T14:07:09.170+0800 [thread-78] [zolt_pcie_cmd_run]: write command CMD_RANDOM_GEN to zolt pcie hsm",
    "<2> " + T % 180 + " [zolt_pcie_close_fd]: close fd[5] from zolt pcie hsm",
    # The byte-order exchange hands back its answer's words most significant byte first.
    "<3> " + T % 190 + " [zolt_pcie_cmd_run_endian]: write command CMD_SM3_INIT to zolt pcie hsm",
    "<3> " + T % 190 + " [zolt_pcie_cmd_run_endian]: trace [write content] length 16",
    "00 00 00 00 00 00 00 00   00 00 81 00 00 00 00 00 ",
    "<3> " + T % 192 + " [zolt_pcie_cmd_run_endian]: read command CMD_SM3_INIT from zolt pcie hsm",
    "<3> " + T % 192 + " [zolt_pcie_cmd_run_endian]: trace [read content] length 16",
    "00 00 00 00 00 00 00 00   00 00 00 02 00 00 00 00 ",
    # A split write and read: one exchange.
    "<3> " + T % 200 + " [zolt_pcie_cmd_write]: write command CMD_RANDOM_GEN to zolt pcie hsm",
    "<3> " + T % 200 + " [zolt_pcie_cmd_write]: trace [write content] length 16",
    "<3> " + T % 205 + " [zolt_pcie_cmd_read]: read command CMD_RANDOM_GEN from zolt pcie hsm",
    "<3> " + T % 205 + " [zolt_pcie_cmd_read]: trace [read content] length 16",
    "00 00 00 00 00 00 00 00   00 00 00 00 00 00 00 00 ",
    "x" * 200000,
    "<3> broken [thread-",
]) + "\n"


class TraceFixture(unittest.TestCase):
    def test_each_exchange_one_line(self):
        work = Work()
        work.write("log", FIXTURE_LOG)
        r = zoltcard(["trace", "log"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^TIME +THREAD +HANDLE +COMMAND +REQUEST +ANSWER +STATUS +LATENCY$")
        expected = [
            r"^2026-03-05T14:07:09.002\+0800 77 +5 +CMD_RANDOM_GEN +20 +20 ok +7 ms$",
            r" 5 +CMD_SM4_ECB_ENCRYPT +17 +- check 783, result 262 ZOLT_ERR_FRAME_LEN +1 ms$",
            r" 5 +CMD_SM3_INIT +16 +- result 265 ZOLT_ERR_TIMEOUT +110 ms +second attempt after 50012 us$",
            # The dump is shorter than its length claims: the status is read from what is there.
            r" CMD_SM4_ECB_ENCRYPT +20 +4294967295 0x00000002 CARD_NO_KEY +1 ms$",
            # Two frames in flight: the first answered, the second refused by the card.
            r" CMD_SM4_ECB_ENCRYPT \(ctr\) +2032 +2032 ok +5 ms$",
            r" CMD_SM4_ECB_ENCRYPT \(ctr\) +2032 +- result 256 ZOLT_ERR_CTR_STATUS +7 ms$",
            r" word 0x0E00C114 CMD_SM2_ENCRYPT +20 +- result 33554432 CARD_NO_KEY +2 ms +key probed$",
            r" KEY_PROBE sm2:7 +28 +16 0x00000002 CARD_NO_KEY +1 ms$",
            r"^2026-03-05T14:07:09.170\+0800 78 +- +CMD_RANDOM_GEN +- +- - +- +no answer in the log$",
            r"^2026-03-05T14:07:09.190\+0800 77 +- +CMD_SM3_INIT +16 +16 0x00000002 CARD_NO_KEY +2 ms$",
            r"^2026-03-05T14:07:09.200\+0800 77 +- +CMD_RANDOM_GEN +16 +16 ok +5 ms$",
        ]
        self.assertEqual(len(lines) - 1, len(expected), r.stdout.decode())
        for line, pattern in zip(lines[1:], expected):
            self.assertRegex(line, pattern)

    def test_payload_adds_the_bytes(self):
        work = Work()
        work.write("log", FIXTURE_LOG)
        r = zoltcard(["trace", "--payload", "log"], work)
        out = r.stdout.decode()
        self.assertIn("    > 00000000000000000dc100000400000000000000\n"
                      "    < 00000000000000000000000004000000deadbeef\n", out)
        self.assertNotIn(">", zoltcard(["trace", "log"], work).stdout.decode())

    def test_control_bytes_of_a_planted_log_are_escaped(self):
        work = Work()
        evil = "\x1b]2;owned\x07\x1b[31m\x9b\\"
        work.write("log", "<3> " + T % 2 + " [zolt_pcie_cmd_run]: write command CMD_" + evil +
                   " to zolt pcie hsm\n<2> 2026-03-05T14:07:09.003+0800 [thread-" + evil + "] [x]: open fd[5] from "
                   "zolt pcie hsm\n<3> 2026-03-05T14:07:09.004+0800 [thread-" + evil +
                   "] [zolt_pcie_cmd_run]: write command CMD_RANDOM_GEN to zolt pcie hsm\n")
        r = zoltcard(["trace", "log"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([b for b in r.stdout if b < 0x20 and b != 0x0A or b >= 0x7F], [])
        self.assertIn(r"CMD_\x1b]2;owned\x07\x1b[31m\xc2\x9b\x5c", r.stdout.decode())

    def test_planted_file_names_are_escaped(self):
        work = Work()
        evil = "log\x1b]2;owned\x07\n\\"
        work.write(evil, "<1> 2026-03-05T14:07:09.001+0800 [thread-1] [x]: nothing here\n")
        os.mkdir(work.path(evil + "dir"))
        shown = r"log\x1b]2;owned\x07\x0a\x5c"
        for args, message in [(["trace", evil + "gone"], "cannot open " + shown + "gone: No such file"),
                              (["trace", evil + "dir"], shown + "dir is a directory")]:
            with self.subTest(args[1:]):
                r = zoltcard(args, work)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual([b for b in r.stderr if b < 0x20 and b != 0x0A or b >= 0x7F], [])
                self.assertEqual(r.stderr.count(b"\n"), 1)

    def test_a_fifo_is_opened_without_waiting(self):
        """A FIFO planted where a log was is never waited on; one of another user is refused."""
        work = Work()
        os.mkfifo(work.path("own"), 0o600)
        r = zoltcard(["trace", "own"], work, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no exchanges found", r.stderr.decode())
        if os.geteuid() != 0:
            self.skipTest("making a FIFO of another user needs root")
        os.mkfifo(work.path("theirs"), 0o666)
        os.chown(work.path("theirs"), OTHER_UID, OTHER_UID)
        r = zoltcard(["trace", "theirs"], work, timeout=20)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("theirs is a FIFO owned by user %d, not by you or root; not reading from it" % OTHER_UID,
                      r.stderr.decode())

    def test_a_file_without_exchanges(self):
        work = Work()
        work.write("log", "<1> 2026-03-05T14:07:09.001+0800 [thread-1] [x]: nothing here\n\0\0\n")
        r = zoltcard(["trace", "log"], work)
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        self.assertIn("no exchanges found", r.stderr.decode())


class CardTest(unittest.TestCase):
    """Against the emulated card started by this script, its faults cleared and keys unloaded."""

    def setUp(self):
        ctl("reset")


class OnCard(CardTest, Table):

    def test_card_rows(self):
        ctr_args = ["sm4-ctr", "-i", "in", "-o", "out"] + IV_ARGS
        work = Work()
        work.write("in", b"x" * 5000)
        work.write("request", bytes(16) + b"\x00" * 4)
        work.write("short", b"\x00\x11")
        self.run_rows([
            (["list"], b"", 0, r"^library interface version 126\ncard nodes: 1\n  /dev/zolt_pci0 +kind 201 "
             r"\(ordinary\), opened by default\ncard states: 1 up of 1\n  /dev/zolt_pci0 +up since "
             r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d, jobs 0, failures 0\n$", r"^$"),
            (["random", "32", "--hex", "-d", "all"], b"", 0, r"^[0-9a-f]{64}\n$", r"^$"),
            (["random", "32", "--hex", "-d", "zolt_pci8,zolt_pci9"], b"", 1, r"^$",
             r"^zoltcard random: random bytes from the card group: no card is up for random bytes "
             r"\(/dev/zolt_pci8 out, /dev/zolt_pci9 out\)\n$"),
            (["random", "32", "--hex"], b"", 0, r"^[0-9a-f]{64}\n$", r"^$"),
            (["probe", "sm4", str(KEY_INDEX)], b"", 0, r"^sm4 key 7: present\n$", r"^$"),
            (["probe", "0", "8"], b"", 1, r"^sm4 key 8: no such key\n$", r"^$"),
            (["run", "CMD_RANDOM_GEN", "00" * 8], b"", 0,
             r"^result: 0 ZOLT_OK: .*\nstatus: 0x00000000 CARD_OK: .*\nanswer: 24 bytes\n0000  00 00 00 00 00 00 "
             r"00 00  00 00 00 00 08 00 00 00\n0010 ( [0-9a-f]{2}){8}\n$", r"^$"),
            (["run", "random_gen", "-i", "request"], b"", 0, r"answer: 36 bytes\n", r"^$"),
            # A frame given whole is sent as it stands; the library refuses its length.
            (["run", "0", "--frame", "00" * 8 + "0dc10000" + "04000000" + "00"], b"", 1,
             r"^result: 262 ZOLT_ERR_FRAME_LEN: ", r"^$"),
            (["run", "9", "-i", "short"], b"", 1, r"status: 0x00000001 CARD_FRAME_LEN", r"^$"),
            # The stored-key form carries no key: HEX is fine.
            (["run", "CMD_SM4_ECB_ENCRYPT", "-q", "0x0E00", "00000007" + "00" * 16 + "11" * 16], b"", 0,
             r"status: 0x00000000 CARD_OK", r"^$"),
            (["run", "--endian", "CMD_RANDOM_GEN", "0011"], b"", 0,
             r"status: 0x00000000 CARD_OK.*\nanswer: 18 bytes\n0000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 "
             r"02\n", r"^$"),
            (["run", "--manage", "0x0000C10D", "00112233"], b"", 0, r"answer: 20 bytes", r"^$"),
            (["run", "--manage", "0x0E009000", "00000009"], b"", 1, r"^result: 33554432 \(0x02000000, the card's "
             r"status 2 read big-endian: no such key\)\n$", r"^$"),
            (ctr_args + ["-k", "9"], b"", 1, r"^$", r"^zoltcard sm4-ctr: the card holds no SM4 key with index 9\n$"),
            (ctr_args + ["-k", "7", "-d", "zolt_pci8,zolt_pci9"], b"", 1, r"^$",
             r"^zoltcard sm4-ctr: the job at byte 0: no card is up for stored key 7 \(/dev/zolt_pci8 out, "
             r"/dev/zolt_pci9 out\)\n$"),
            (ctr_args + ["-k", "9", "-d", "all"], b"", 1, r"^$",
             r"^zoltcard sm4-ctr: the job at byte 0: no card up holds stored key 9 \(/dev/zolt_pci0 answered .*\)"
             r" \[33554432 \(0x02000000, the card's status 2 read big-endian: no such key\)\]\n$"),
            (["random", "16", "-d", "/dev/zolt_pci7"], b"", 1, r"^$", r"cannot open /dev/zolt_pci7: 2 ENOENT"),
        ], work)

    def test_outputs(self):
        work = Work()
        r = zoltcard(["random", "5000", "-o", "out"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(work.read("out")), 5000)
        self.assertEqual(len(zoltcard(["random", "2033"], work).stdout), 2033)  # two frames
        r = zoltcard(["run", "CMD_RANDOM_GEN", "00" * 8, "-o", "answer"], work)
        self.assertEqual(len(work.read("answer")), 24)
        self.assertNotIn("0000  ", r.stdout.decode())
        self.assertEqual(zoltcard(["run", "CMD_SM3_INIT", "-o", "plain"], work).returncode, 0)
        self.assertEqual(work.names(), ["answer", "out", "plain"])
        # A new file is its owner's alone where it holds a secret, else as the umask says.
        modes = {name: oct(os.stat(work.path(name)).st_mode & 0o777) for name in work.names()}
        self.assertEqual(modes, {"out": "0o600", "answer": "0o600", "plain": oct(0o666 & ~current_umask())})

    def test_a_replaced_file_keeps_its_mode_but_no_secret_is_widened(self):
        work = Work()
        work.write("in", os.urandom(3000))
        ctr = ["sm4-ctr", "-k", str(KEY_INDEX), "-i", "in"] + IV_ARGS
        rows = [("0600 plaintext stays private", ctr + ["-o", "f"], 0o600, 0o600),
                ("0400 stays read-only", ctr + ["-o", "f"], 0o400, 0o400),
                ("random bytes are not left group-readable", ["random", "64", "-o", "f"], 0o640, 0o600),
                ("nor a plaintext world-writable", ctr + ["-o", "f"], 0o666, 0o600),
                ("0644 stays as it was", ["run", "CMD_SM3_INIT", "-o", "f"], 0o644, 0o644),
                ("setuid is not carried over", ["run", "CMD_SM3_INIT", "-o", "f"], 0o4750, 0o750)]
        for what, args, mode, expected in rows:
            with self.subTest(what):
                work.write("f", b"old")
                os.chmod(work.path("f"), mode)
                r = zoltcard(args, work)
                self.assertEqual(r.returncode, 0, r.stderr)
                st = os.stat(work.path("f"))
                self.assertNotEqual(work.read("f"), b"old")
                self.assertEqual(oct(st.st_mode & 0o7777), oct(expected))
                self.assertEqual(st.st_uid, os.geteuid())
                os.unlink(work.path("f"))

    @unittest.skipUnless(os.geteuid() == 0, "making a file of another user needs root")
    def test_another_users_file_is_not_replaced(self):
        """What another user planted in a shared folder (umask 0; : >key) never receives root's secret."""
        work = Work()
        work.write("in", os.urandom(3000))
        ctr = ["sm4-ctr", "-k", str(KEY_INDEX), "-i", "in"] + IV_ARGS
        for what, args in [("random bytes", ["random", "64", "-o", "f"]), ("plaintext", ctr + ["-o", "f"]),
                           ("an answer without secrets", ["run", "CMD_SM3_INIT", "-o", "f"])]:
            with self.subTest(what):
                work.write("f", b"")
                os.chmod(work.path("f"), 0o666)
                os.chown(work.path("f"), OTHER_UID, OTHER_UID)
                r = zoltcard(args, work)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("f is owned by user %d, not by you; not replacing it" % OTHER_UID, r.stderr.decode())
                st = os.stat(work.path("f"))
                self.assertEqual((st.st_uid, st.st_size), (OTHER_UID, 0))
                self.assertEqual(work.names(), ["f", "in"])
                os.unlink(work.path("f"))

    def test_a_fifo_of_ones_own_takes_the_bytes(self):
        work = Work()
        os.mkfifo(work.path("fifo"), 0o600)
        reader = os.open(work.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            r = zoltcard(["random", "16", "-o", "fifo"], work)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(os.read(reader, 100)), 16)
        finally:
            os.close(reader)

    def test_faults_leave_no_output(self):
        work = Work()
        work.write("in", os.urandom(10000))
        work.write("old", b"what was there")
        ctr = ["sm4-ctr", "-k", str(KEY_INDEX), "-i", "in"] + IV_ARGS
        rows = [
            ("read fails", ["fault", "read", "node=" + NODE, "errno=EIO", "count=1000"],
             ["random", "16", "-o", "out"], r"CMD_RANDOM_GEN: 5 EIO: Input/output error"),
            ("card busy", ["fault", "write", "node=" + NODE, "errno=EBUSY", "count=100000"],
             ["random", "16", "-t", "50", "-o", "out"], r"265 ZOLT_ERR_TIMEOUT"),
            ("no answer", ["fault", "answer", "node=" + NODE, "never", "count=2"],
             ["random", "16", "-t", "50", "-o", "out"], r"265 ZOLT_ERR_TIMEOUT"),
            # 262 is also the library's ZOLT_ERR_FRAME_LEN: from the card it is a status word all the same.
            ("status word 262", ["fault", "answer", "node=" + NODE, "status=262"],
             ["random", "16", "-o", "out"], r"^zoltcard random: CMD_RANDOM_GEN: the card answered 0x00000106 "
             r"\(a status word this tool does not know\)\n$"),
            ("short answer", ["fault", "answer", "node=" + NODE, "cut=40"],
             ["random", "2032", "-o", "out"], r"^zoltcard random: CMD_RANDOM_GEN: the card's answer is shorter than "
             r"asked for\n$"),
            ("status in the third chunk", ["fault", "answer", "node=" + NODE, "status=3", "after=2"],
             ctr + ["-o", "out"], r"the job at byte 0 failed: 256 ZOLT_ERR_CTR_STATUS"),
            # Jobs of 4096 bytes take three frames each: the fifth answer is in the second job.
            ("a later job fails", ["fault", "answer", "node=" + NODE, "status=3", "after=4"],
             ctr + ["-j", "4096", "-o", "out"], r"the job at byte 4096 failed: 256"),
            ("an existing file stays", ["fault", "read", "node=" + NODE, "errno=EIO", "count=1000"],
             ctr + ["-o", "old"], r"failed: 5 EIO"),
        ]
        for what, fault, args, message in rows:
            with self.subTest(what):
                ctl("clear", "faults")
                ctl(*fault)
                r = zoltcard(args, work)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr.decode(), message)
                self.assertEqual(len(r.stderr.decode().splitlines()), 1)
                self.assertEqual(work.names(), ["in", "old"])
                self.assertEqual(work.read("old"), b"what was there")

    def test_no_log_file_unless_asked(self):
        work = Work()
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZOLT_API_LOG_")}
        r = subprocess.run([ZOLTCARD, "probe", "sm4", "8"], capture_output=True, cwd=work.dir, env=env)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(work.names(), [])
        r = subprocess.run([ZOLTCARD, "probe", "sm4", "8"], capture_output=True, cwd=work.dir,
                           env=dict(env, ZOLT_API_LOG_PATH=work.path("logs") + "/"))
        self.assertIn("check key exist[0:8], head32[2] is [00000002]",
                      "".join(open(os.path.join(work.path("logs"), n)).read() for n in os.listdir(work.path("logs"))))

    def test_interrupted_job_leaves_no_output(self):
        work = Work()
        e = dict(os.environ, ZOLT_API_LOG_PATH=work.path("logs") + "/")
        p = subprocess.Popen([ZOLTCARD, "sm4-ctr", "-k", str(KEY_INDEX), "-o", "out"] + IV_ARGS, cwd=work.dir,
                             env=e, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(os.urandom(3000))
        p.stdin.flush()
        deadline = time.time() + 10
        while not [n for n in os.listdir(work.dir) if n.startswith(".out.")] and time.time() < deadline:
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn("interrupted", err.decode())
        self.assertEqual(work.names(), [])


class Streaming(CardTest):
    """sm4-ctr across several jobs gives what OpenSSL gives, the counter carried on."""

    def test_equals_openssl(self):
        work = Work()
        data = os.urandom(3 * 2097152 + 37)  # three full jobs and a tail
        work.write("in", data)
        work.write("key.hex", KEY_HEX + "\n")
        work.write("key.raw", bytes.fromhex(KEY_HEX))
        expected = openssl_ctr(data)
        small = data[:5 * 4096 + 5]
        cases = [
            ("stored key, 2 MiB jobs", ["-k", str(KEY_INDEX), "-i", "in", "-o", "out"], b"", data),
            ("key file in hex, small jobs", ["-K", "key.hex", "-i", "in", "-o", "out", "-j", "4096"], b"", small),
            ("raw key from standard input", ["-K", "-", "-i", "in", "-o", "out", "-j", "16"],
             bytes.fromhex(KEY_HEX), data[:1000]),
            ("a pipe in and out", ["-K", "key.raw", "-j", "4096"], small, small),
            ("the serial job", ["-K", "key.raw", "--serial", "-i", "in", "-o", "out"], b"", data[:100000]),
            ("the card group, all nodes", ["-d", "all", "-k", str(KEY_INDEX), "-i", "in", "-o", "out"], b"", data),
            ("the card group, one node missing", ["-d", NODE + ",zolt_pci9", "-K", "key.raw", "-i", "in", "-o", "out",
                                                  "-j", "1048576"], b"", data),
            ("no card up, software", ["-d", "zolt_pci8,zolt_pci9", "--fallback", "software", "-K", "key.raw", "-i",
                                      "in", "-o", "out"], b"", data[:100000]),
            ("small jobs in software", ["-d", "all", "--software-below", "5000", "-K", "key.raw", "-i", "in", "-o",
                                        "out", "-j", "4096"], b"", small),
        ]
        for what, args, stdin, used in cases:
            with self.subTest(what):
                if args.count("-i"):
                    work.write("in", used)
                r = zoltcard(["sm4-ctr"] + IV_ARGS + args, work, stdin)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = work.read("out") if "-o" in args else r.stdout
                self.assertEqual(got, expected[:len(used)])
                self.assertEqual(r.stderr, b"")  # no progress bar without a terminal
        # The counter carried from job to job across the 64-bit half and around 2**128.
        for iv in ["0000000000000000ffffffffffffff80", "ffffffffffffffffffffffffffffff80"]:
            with self.subTest(iv=iv):
                work.write("in", small)
                r = zoltcard(["sm4-ctr", "--iv", iv, "-K", "key.raw", "-i", "in", "-o", "out", "-j", "4096"], work)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(work.read("out"), openssl_ctr(small, iv_hex=iv))
        work.write("in", data[:100000])
        zoltcard(["sm4-ctr", "-K", "key.raw", "-i", "in", "-o", "out"] + IV_ARGS, work)
        r = zoltcard(["sm4-ctr", "-K", "key.raw", "-i", "out", "-v"] + IV_ARGS, work)
        self.assertEqual(r.stdout, data[:100000])
        self.assertRegex(r.stderr.decode(), r"^sm4-ctr: 100000 bytes in 1 jobs, [\d.]+ s, [\d.]+ MiB/s\n$")

    def test_progress_bar_on_a_terminal(self):
        # The private /dev of the emulator has no terminals of its own: the pair comes from outside.
        if "ZOLTCARD_TEST_PTY" not in os.environ:
            self.skipTest("no terminal passed in")
        master, slave = (int(fd) for fd in os.environ["ZOLTCARD_TEST_PTY"].split(","))
        work = Work()
        work.write("in", os.urandom(100000))
        e = dict(os.environ, ZOLT_API_LOG_PATH=work.path("logs") + "/")
        p = subprocess.run([ZOLTCARD, "sm4-ctr", "-k", str(KEY_INDEX), "-i", "in", "-o", "out", "-j", "4096"] +
                           IV_ARGS, cwd=work.dir, env=e, stdin=subprocess.DEVNULL, stderr=slave, timeout=60)
        self.assertEqual(p.returncode, 0)
        os.set_blocking(master, False)
        shown = b""
        try:
            while chunk := os.read(master, 4096):
                shown += chunk
        except BlockingIOError:
            pass
        self.assertRegex(shown.decode(), r"\r\[#{30}\] 100%  0\.1/0\.1 MiB  [\d.]+ MiB/s")
        self.assertEqual(len(work.read("out")), 100000)

    def test_empty_input(self):
        work = Work()
        r = zoltcard(["sm4-ctr", "-k", str(KEY_INDEX), "-i", "/dev/null", "-o", "out"] + IV_ARGS, work)
        self.assertEqual((r.returncode, work.read("out")), (0, b""))


class TraceOfOwnLog(CardTest):
    """The trace reader on the log that zoltcard's own library writes."""

    def test_reads_back_what_ran(self):
        work = Work()
        level3 = {"ZOLT_API_LOG_LEVEL": "3"}
        work.write("in", os.urandom(5000))
        random_hex = zoltcard(["random", "16", "--hex"], work, env=level3).stdout.decode().strip()
        zoltcard(["sm4-ctr", "-k", str(KEY_INDEX), "-i", "in", "-o", "out"] + IV_ARGS, work, env=level3)
        ctl("fault", "answer", "node=" + NODE, "never", "count=2")
        zoltcard(["run", "-t", "20", "CMD_SM3_INIT"], work, env=level3)
        logs = sorted(os.path.join(work.path("logs"), n) for n in os.listdir(work.path("logs")))
        self.assertEqual(len(logs), 3)
        r = zoltcard(["trace", "--payload"] + logs, work)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [l for l in r.stdout.decode().splitlines() if not l.startswith("    ")]
        self.assertRegex(rows[1], r"^\d{4}-\d\d-\d\dT[\d:.]+[+-]\d{4} \d+ +\d+ +CMD_RANDOM_GEN +32 +32 ok +\d+ ms$")
        # Random bytes become keys: the log holds them as zeros.
        self.assertIn("< " + "00" * 12 + "10000000" + "00" * 16 + "\n", r.stdout.decode())
        self.assertNotIn(random_hex, r.stdout.decode())
        self.assertRegex(rows[2], r" - +KEY_PROBE sm4:7 +28 +\d+ ok ")
        ctr = [l for l in rows if "(ctr)" in l]
        self.assertEqual(len(ctr), 3)  # 5000 bytes: three chunks of 1984
        for line in ctr:
            self.assertRegex(line, r" - +CMD_SM4_ECB_ENCRYPT \(ctr\) +2020 +2032 ok +\d+ ms$")
        self.assertRegex(rows[-1], r" CMD_SM3_INIT +16 +- result 265 ZOLT_ERR_TIMEOUT +\d+ ms +second attempt after")


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main():
    if GROUP == "offline":
        suites = [Usage, Codes, TraceFixture]
    elif "ZOLT_CARDSIM_CONTROL" not in os.environ and "ZOLT_CARDSIM_UNAVAILABLE" not in os.environ:
        # Start the emulator with a key store of our own and run inside it.
        with tempfile.TemporaryDirectory(prefix="zoltcard_keys_") as keys:
            store = os.path.join(keys, "keystore")
            with open(os.open(store, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write("0 %d %s - zoltcard-test\n" % (KEY_INDEX, KEY_HEX))
            master, slave = os.openpty()
            env = dict(os.environ, ZOLTCARD_TEST_PTY="%d,%d" % (master, slave))
            r = subprocess.run([CARDSIM, "run", "--if-unavailable", IF_UNAVAILABLE, "--nodes", NODE, "--keys", store, "--",
                                sys.executable] + sys.argv, env=env, pass_fds=(master, slave))
            return r.returncode
    elif "ZOLT_CARDSIM_UNAVAILABLE" in os.environ:
        print("no card emulator: " + os.environ["ZOLT_CARDSIM_UNAVAILABLE"])
        return 0
    else:
        suites = [OnCard, Streaming, TraceOfOwnLog]
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(s) for s in suites)
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
