#!/usr/bin/env python3
"""Drives cardconsole through a pseudo-terminal, as an operator would.

Usage: console_pty_test.py <cardconsole> <case>, or console_pty_test.py --list
for the case names (ctest learns them from it). Every case runs on a fresh
simulated card (its own state directory) in its own working directory.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios

try:
    import pexpect
except ImportError:  # enough for --list
    pexpect = None

CONSOLE = None  # set by main
DEFAULT_PWD = "12345678"

TOP = "[1] 密钥管理\n[2] 设备管理\n[0] 退出\n"
KEY_MENU = ("[1] 应用密钥管理（增加、查询、删除）\n[2] 导入外部明文密钥到设备\n[3] 修改私钥使用权限口令\n"
            "[4] 导入导出非对称密钥\n[0] 退出\n")
KEY_SUB = "[1] 查询密钥\n[2] 删除密钥\n[3] 生成密钥\n[0] 退出\n"
ASYM_SUB = "[1] 导出非对称密钥\n[2] 导入非对称密钥\n[0] 退出\n"
DEV_MENU = "[1] 设备格式化操作\n[2] 备份和恢复设备信息\n[0] 退出\n"
FORMAT_SUB = "[1] 设备格式化、初始化为出厂状态\n[2] 设备格式化、初始化为生产状态\n[0] 退出\n"
BACKUP_SUB = "[1] 备份设备信息\n[2] 恢复设备信息\n[0] 退出\n"
OPENING = ("Function [ZoltCtlScanDevice] run success\nFunction [ZoltCtlOpenDevice] run success\n"
           "Function [ZoltCtlListAdmin] run success\nFunction [ZoltCtlRequestPwdHashEncPublicKey] run success\n")
PWD_PROMPT = "\n请输入管理员口令:"
DEFAULT_PROMPT = "\n格式化成功，出厂设置需要重新输入管理员默认口令登录:"
NEW_PWD_PROMPT = "格式化成功，生产状态设置请输入新的管理员口令，之后登录均使用该口令: "
ALL_TYPES = "0-SM4, 1-SM1，2-SM2，3-ECC_SECP_256R1, 4-RSA, 5-AES, 6-DES，7-SM7, 8-ECC_SECP_256K1, 9-HMAC: "
ASYM_TYPES = "2-SM2，3-ECC_SECP_256R1, 4-RSA, 8-ECC_SECP_256K1: "
LOGIN_OK = "Function [ZoltCtlEncryptPwdHash] run success\nZoltCtlLogin run success!\n" \
           "Function [Device_LoginAndGetEncKey] run success\n" + KEY_MENU
AUTH = "201326598 | 0X0C000006"


def ok(*names):
    return "".join(f"Function [{n}] run success\n" for n in names)


def pattern(text):
    """Text as a regex in which a line end may carry carriage returns (cooked or raw terminal)."""
    return r"\r*\n".join(re.escape(part) for part in text.split("\n"))


class Console:
    def __init__(self, env=None, command=None, args=None):
        self.tmp = tempfile.mkdtemp(prefix="zolt_console_")
        self.work = os.path.join(self.tmp, "work")
        self.state = os.path.join(self.tmp, "state")
        self.trace_path = os.path.join(self.tmp, "trace")
        os.mkdir(self.work)
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ZOLT_")}
        # The simulated card's verifier at a test's iteration count: a login in well under a second.
        full_env.update(ZOLT_CARD_STATE_DIR=self.state, ZOLT_CTL_TRACE=self.trace_path,
                        ZOLT_CTL_PBKDF2_ITERATIONS="1000")
        full_env.update(env or {})
        self.expected = ""
        if command is None:
            self.child = pexpect.spawn(CONSOLE, cwd=self.work, env=full_env, encoding="utf-8", timeout=20)
        else:
            self.child = pexpect.spawn(command, args or [], cwd=self.work, env=full_env,
                                       encoding="utf-8", timeout=20)
        self.log = []
        self.child.logfile_read = self

    # logfile protocol
    def write(self, s):
        self.log.append(s)

    def flush(self):
        pass

    def see(self, text):
        """Waits for exactly this output next (apart from echoes of what was typed)."""
        self.child.expect(pattern(text))
        if self.expected is not None:
            self.expected += text

    def see_re(self, regex):
        self.child.expect(regex)
        self.expected = None  # the transcript is no longer fully known
        return self.child.match

    def type(self, line):
        self.child.send(line + "\n")
        if self.expected is not None:
            self.expected += line + "\n"  # the terminal echoes it

    def password(self, pwd):
        self.child.send(pwd + "\r")  # raw mode: the Enter key, not echoed

    def login_key_management(self, pwd=DEFAULT_PWD):
        self.type("1")
        self.see(OPENING + PWD_PROMPT)
        self.password(pwd)

    def exit_ok(self):
        self.child.expect(pexpect.EOF)
        self.child.close()
        assert self.child.exitstatus == 0, f"exit status {self.child.exitstatus} signal {self.child.signalstatus}"

    def transcript(self):
        return "".join(self.log).replace("\r\n", "\n")

    def check_transcript(self):
        got = self.transcript()
        assert got == self.expected, f"transcript differs:\n--- got\n{got!r}\n--- expected\n{self.expected!r}"

    def calls(self):
        """The control-library calls made, as (function, detail, code) tuples."""
        if not os.path.exists(self.trace_path):
            return []
        out = []
        for line in open(self.trace_path, encoding="utf-8"):
            head, code = line.rstrip("\n").rsplit(" -> ", 1)
            name, _, detail = head.partition(" ")
            out.append((name, detail, int(code)))
        return out

    def names(self):
        return [c[0] for c in self.calls()]

    def echo_off(self):
        lflag = termios.tcgetattr(self.child.child_fd)[3]
        return not (lflag & termios.ECHO) and not (lflag & termios.ICANON)

    def cleanup(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


def back_out(c, *menus):
    """Chooses 0 in each menu in turn, seeing the menu it returns to."""
    for menu in menus:
        c.type("0")
        c.see(menu)


def quit_console(c):
    c.type("0")
    c.exit_ok()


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


def case_wrong_password(c):
    c.see(TOP)
    c.login_key_management("not-the-password")
    c.see("Function [ZoltCtlEncryptPwdHash] run success\n"
          f"ZoltCtlLogin run failed, rt = [{AUTH}]\n"
          f"Function [Device_LoginAndGetEncKey] run failed, rt = [{AUTH}]\n" + TOP)
    c.type("0")
    c.exit_ok()
    c.check_transcript()
    # A failed entry still closes the card it opened; there was no login to end.
    assert c.names()[-2:] == ["ZoltCtlLogin", "ZoltCtlCloseDevice"], c.names()


def case_long_password(c):
    c.see(TOP)
    c.login_key_management("x" * 32)
    c.see("\n口令过长，最多31个字符，未发送！\n"
          "Function [Device_LoginAndGetEncKey] run failed, rt = [-1 | 0XFFFFFFFF]\n" + TOP)
    names = c.names()
    assert "ZoltCtlEncryptPwdHash" not in names and names[-1] == "ZoltCtlCloseDevice", names
    c.login_key_management("y" * 31)  # the longest password that fits is the card's default here
    c.see(LOGIN_OK)
    back_out(c, TOP)
    quit_console(c)
    c.check_transcript()


def case_password_hidden(c):
    c.see(TOP)
    c.type("1")
    c.see(OPENING + PWD_PROMPT)
    assert c.echo_off(), "the prompt came before echo was off"
    c.password(DEFAULT_PWD)
    c.see(LOGIN_OK)
    assert not c.echo_off(), "echo stayed off after the password"
    c.type("1")
    c.see(KEY_SUB)
    c.type("3")
    c.see("请输入要生成的密钥类型，" + ALL_TYPES)
    c.type("2")
    c.see("请输入要存储的密钥索引号：")
    c.type("1")
    c.see_re("生成密钥成功!")
    c.type("0")
    c.see(KEY_MENU)
    c.type("3")
    c.see_re(pattern("请输入修改私钥权限的密钥类型：" + ASYM_TYPES))
    c.type("2")
    c.see_re(pattern("请输入要修改私钥权限口令的索引："))
    c.type("1")
    c.see_re(pattern("请输入新的私钥权限口令："))
    assert c.echo_off()
    c.password("pk-secret-77")
    c.see_re(pattern("Function [ZoltCtlChangePrivateKeyAccessRight] run success\n\n修改私钥权限口令成功!\n"))
    back_out(c, TOP)
    quit_console(c)
    text = c.transcript()
    assert DEFAULT_PWD not in text and "pk-secret-77" not in text, "a password was echoed"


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
        script = f'printf "%s" "$TYPED" | "{CONSOLE}"; echo "EXIT=$?"; stty -a -F /dev/tty'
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
    script = f'printf "1\\n{DEFAULT_PWD}\\n0\\n0\\nleft-for-the-next-reader\\n" | {{ "{CONSOLE}"; cat; }}'
    c = Console(command="/bin/sh", args=["-c", script])
    try:
        c.see_re(pattern(LOGIN_OK))
        c.see_re(pattern(TOP))
        c.see_re(r"left-for-the-next-reader\r*\n")
        c.child.expect(pexpect.EOF)
    finally:
        c.cleanup()


def key_management_generate_sm4(c, index):
    c.type("1")
    c.see(KEY_SUB)
    c.type("3")
    c.see("请输入要生成的密钥类型，" + ALL_TYPES)
    c.type("0")
    c.see("请输入要存储的密钥索引号：")
    c.type(str(index))
    kcv = c.see_re(r"sk_keyLen = 0, sk_key = \r*\npk_kcvLen = 8, pk_kcv = ([0-9A-F]{16})\r*\n").group(1)
    c.see_re(pattern("\n生成密钥成功!\n\n" + KEY_SUB))
    return kcv


def list_keys(c, alg):
    """Lists from the key submenu; returns the (index, pk_kcv) pairs."""
    c.type("1")
    c.see_re(pattern("请输入要查询的密钥类型，" + ALL_TYPES))
    c.type(str(alg))
    count = int(c.see_re(r"Function \[ZoltCtlListKey\] run success\r*\n密钥个数 = (\d+)\r*\n").group(1))
    keys = []
    for _ in range(count):
        m = c.see_re(r"index = (\d+), pk_kcv: ([0-9A-F]*)\r*\nsk_key: \r*\n")  # never a secret
        keys.append((int(m.group(1)), m.group(2)))
    c.see_re(r"\r*\n" + pattern(KEY_SUB))
    return keys


def walk_backup_and_restore(c):
    c.type("2")
    c.see_re(pattern("Function [OpenDeviceAndGetEncKey] run success\n" + DEV_MENU))
    c.type("2")
    c.see_re(pattern(BACKUP_SUB))
    c.type("1")
    c.see_re(pattern(PWD_PROMPT))
    c.password(DEFAULT_PWD)
    c.see_re(pattern("\n正在准备备份数据，请稍等...\n" + ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ZoltCtlBackup",
                                                          "WriteFileData", "ZoltCtlLogout")
                     + "\n备份数据完成!\n\n" + BACKUP_SUB))
    image_size = os.path.getsize(os.path.join(c.work, "devInfoList"))
    backup_len = [int(d.split("=")[1]) for n, d, _ in c.calls() if n == "ZoltCtlBackup"]
    assert backup_len == [1048576] and image_size > 0, (backup_len, image_size)
    c.type("2")
    c.see_re(pattern(PWD_PROMPT))
    c.password(DEFAULT_PWD)
    c.see_re(pattern("\n正在复制恢复数据，请稍等...\n" + ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ReadFileData",
                                                          "ZoltCtlCheckBackupInfoValid", "ZoltCtlDeviceFormat")
                     + DEFAULT_PROMPT))
    c.password(DEFAULT_PWD)
    c.see_re(pattern(ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ZoltCtlRecover", "ZoltCtlLogin", "ZoltCtlLogout")
                     + "\n恢复数据完成!\n\n" + BACKUP_SUB))
    back_out(c, DEV_MENU, TOP)


def walk_production_init(c, new_pwd):
    c.type("2")
    c.see_re(pattern(DEV_MENU))
    c.type("1")
    c.see_re(pattern(FORMAT_SUB))
    c.type("2")
    c.see_re(pattern("\n正在准备设备格式化、初始化为生产状态，请稍等...\n" + PWD_PROMPT))
    c.password(DEFAULT_PWD)
    c.see_re(pattern(ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ZoltCtlDeviceFormat", "ZoltCtlLogin")
                     + NEW_PWD_PROMPT))
    c.password(new_pwd)
    c.see_re(pattern(ok("ZoltCtlEncryptPwdHash", "ZoltCtlDeviceInit")
                     + "Function [ZoltCtlDeviceInit] -> kekCv [sizeof(kekCv) = 16|0X00000010]:\n\t")
             + r"[0-9A-F]{32}\r*\n" + pattern(ok("ZoltCtlLogin", "ZoltCtlLogout") + "\n生产状态设置完成!\n\n"
                                               + FORMAT_SUB))
    back_out(c, DEV_MENU, TOP)


def listed_sm4_keys(c, pwd=DEFAULT_PWD):
    """Logs in to key management, lists the SM4 keys and goes back to the top menu."""
    c.login_key_management(pwd)
    c.see_re(pattern(LOGIN_OK))
    c.type("1")
    c.see_re(pattern(KEY_SUB))
    keys = list_keys(c, 0)
    back_out(c, KEY_MENU, TOP)
    return keys


# Login, an SM4 key generated and listed, backup, restore, production initialisation with a new password.
def case_walk(c):
    c.see(TOP)
    c.login_key_management()
    c.see(LOGIN_OK)
    kcv = key_management_generate_sm4(c, 1)
    assert list_keys(c, 0) == [(1, kcv)]
    back_out(c, KEY_MENU, TOP)
    walk_backup_and_restore(c)
    assert listed_sm4_keys(c) == [(1, kcv)], "the restore lost the key"
    walk_production_init(c, "n3w-admin")
    c.login_key_management()
    c.see_re(pattern(f"ZoltCtlLogin run failed, rt = [{AUTH}]\n"))
    c.see_re(pattern(TOP))
    assert listed_sm4_keys(c, "n3w-admin") == [], "the production format kept a key"
    quit_console(c)


def factory_flow_to_default_prompt(c):
    """From the top menu into the factory initialisation, up to the prompt for the default password."""
    c.type("2")
    c.see(OPENING + "Function [OpenDeviceAndGetEncKey] run success\n" + DEV_MENU)
    c.type("1")
    c.see(FORMAT_SUB)
    c.type("1")
    c.see(PWD_PROMPT)
    c.password(DEFAULT_PWD)
    # The factory flow prints its preparing line after the password.
    c.see("\n正在准备设备格式化、初始化为出厂状态，请稍等...\n"
          + ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ZoltCtlDeviceFormat") + DEFAULT_PROMPT)


def case_factory_init(c):
    c.see(TOP)
    factory_flow_to_default_prompt(c)
    c.password("wrong-default")
    c.see(f"Function [ZoltCtlEncryptPwdHash] run success\nFunction [ZoltCtlLogin] run failed, rt = [{AUTH}]\n"
          + FORMAT_SUB)
    back_out(c, DEV_MENU, TOP)
    # Formatted and not initialised: the card stores no key.
    c.login_key_management()
    c.see(LOGIN_OK)
    c.type("1")
    c.see(KEY_SUB)
    c.type("3")
    c.see("请输入要生成的密钥类型，" + ALL_TYPES)
    c.type("0")
    c.see("请输入要存储的密钥索引号：")
    c.type("1")
    c.see("Function [ZoltCtlGenerateKey] run failed, rt = [201326599 | 0X0C000007]\n" + KEY_SUB)
    back_out(c, KEY_MENU, TOP)
    factory_flow_to_default_prompt(c)
    c.password(DEFAULT_PWD)
    c.see(ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ZoltCtlDeviceInitRestoreFactory", "ZoltCtlLogout")
          + "\n出厂状态设置完成!\n\n" + FORMAT_SUB)
    back_out(c, DEV_MENU, TOP)
    quit_console(c)
    c.check_transcript()


def restore(c):
    c.type("2")
    c.see_re(pattern(PWD_PROMPT))
    c.password(DEFAULT_PWD)


def backup(c):
    c.type("1")
    c.see_re(pattern(PWD_PROMPT))
    c.password(DEFAULT_PWD)
    c.see_re(pattern("\n备份数据完成!\n\n" + BACKUP_SUB))


def case_restore_refused(c):
    c.see(TOP)
    c.type("2")
    c.see_re(pattern(DEV_MENU))
    c.type("2")
    c.see_re(pattern(BACKUP_SUB))
    restore(c)
    c.see_re(pattern(ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin")
                     + "Function [ReadFileData] run failed, rt = [-1 | 0XFFFFFFFF]\n" + BACKUP_SUB))
    image = os.path.join(c.work, "devInfoList")
    backup(c)
    one = os.path.getsize(image)
    backup(c)
    assert os.path.getsize(image) == 2 * one, "the second backup did not append"
    restore(c)  # both images, as one, are refused
    c.see_re(pattern(ok("ZoltCtlEncryptPwdHash", "ZoltCtlLogin", "ReadFileData")
                     + "Function [ZoltCtlCheckBackupInfoValid] run failed, rt = [201326603 | 0X0C00000B]\n"
                     + BACKUP_SUB))
    with open(image, "r+b") as f:
        f.truncate(one)
        f.seek(one // 2)
        b = f.read(1)
        f.seek(one // 2)
        f.write(bytes([b[0] ^ 0x01]))
    restore(c)  # one damaged image
    c.see_re(pattern("Function [ZoltCtlCheckBackupInfoValid] run failed, rt = [201326603 | 0X0C00000B]\n"
                     + BACKUP_SUB))
    assert "ZoltCtlDeviceFormat" not in c.names(), "a refused image reached the format"
    back_out(c, DEV_MENU, TOP)
    quit_console(c)


def case_key_prompts(c):
    c.see(TOP)
    c.login_key_management()
    c.see(LOGIN_OK)
    c.type("1")
    c.see(KEY_SUB)
    c.type("1")
    list_prompt = "请输入要查询的密钥类型，" + ALL_TYPES
    c.see(list_prompt)
    for wrong in ("10", "-1"):
        c.type(wrong)
        c.see("该类型不支持!\n" + list_prompt)
    c.type("abc")
    c.see("输入错误！" + list_prompt)
    c.type("0")
    c.see(ok("ZoltCtlListKey") + "密钥个数 = 0\n\n" + KEY_SUB)
    c.type("3")
    c.see("请输入要生成的密钥类型，" + ALL_TYPES)
    c.type("9")
    hmac_prompt = "请输入要生成的HMAC密钥的模长 128、256、384、512："
    c.see(hmac_prompt)
    c.type("100")
    c.see("该模长不支持!\n" + hmac_prompt)
    c.type("256")
    c.see("请输入要存储的密钥索引号：")
    c.type("2")
    c.see_re(r"pk_kcvLen = 8, pk_kcv = [0-9A-F]{16}\r*\n")
    c.see_re(pattern("\n生成密钥成功!\n\n" + KEY_SUB))
    c.type("3")
    c.see_re(pattern("请输入要生成的密钥类型，" + ALL_TYPES))
    c.type("4")  # RSA asks no length
    c.see_re(pattern("请输入要存储的密钥索引号："))
    c.type("1")
    c.see_re(r"pk_kcvLen = 260, pk_kcv = [0-9A-F]{520}\r*\n")
    c.see_re(pattern("\n生成密钥成功!\n\n" + KEY_SUB))
    for attempt in range(2):
        c.type("2")
        c.see_re(pattern("请输入要删除的密钥类型，" + ALL_TYPES))
        c.type("9")
        c.see_re(pattern("请输入要删除的密钥索引号："))
        if attempt == 0:
            c.type("-1")  # not a number an unsigned index can hold
            c.see_re(pattern("输入错误！请输入要删除的密钥索引号："))
        c.type("2")
        c.see_re(pattern(ok("ZoltCtlDestroyKey") + "\n删除密钥成功!\n\n" + KEY_SUB) if attempt == 0 else
                 pattern("Function [ZoltCtlDestroyKey] run failed, rt = [201326601 | 0X0C000009]\n" + KEY_SUB))
    c.type("0")
    c.see(KEY_MENU)
    c.type("3")
    asym_prompt = "请输入修改私钥权限的密钥类型：" + ASYM_TYPES
    c.see_re(pattern(asym_prompt))
    c.type("5")
    c.see_re(pattern("该类型不支持！\n" + asym_prompt))
    c.type("4")
    c.see_re(pattern("请输入要修改私钥权限口令的索引："))
    c.type("1")
    c.see_re(pattern("请输入新的私钥权限口令："))
    c.password("rsa-pass")
    c.see_re(pattern(ok("ZoltCtlChangePrivateKeyAccessRight") + "\n修改私钥权限口令成功!\n\n" + KEY_MENU))
    back_out(c, TOP)
    quit_console(c)


def sm2_pair():
    """A protecting SM2 key pair from the openssl tool: (private hex, public x||y hex)."""
    pem = subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2"],
                         check=True, capture_output=True).stdout
    text = subprocess.run(["openssl", "pkey", "-text", "-noout"], input=pem, check=True,
                          capture_output=True).stdout.decode()
    m = re.search(r"priv:\s*([0-9a-f:\s]+)pub:\s*([0-9a-f:\s]+)ASN1", text)
    priv, pub = (re.sub(r"[:\s]", "", g) for g in m.groups())
    return priv.rjust(64, "0"), pub[2:]  # drop the 04 of the uncompressed point


def sm4_check_value(key_hex):
    out = subprocess.run(["openssl", "enc", "-sm4-ecb", "-K", key_hex, "-nopad"], input=bytes(16), check=True,
                         capture_output=True).stdout
    return out[:8].hex().upper()


def case_key_envelope(c):
    plain_sk, plain_pk = sm2_pair()
    protect_sk, protect_pk = sm2_pair()
    sm4_key = "00112233445566778899aabbccddeeff"
    c.see(TOP)
    c.login_key_management()
    c.see(LOGIN_OK)
    c.type("2")
    c.see("请输入SM2的公钥：")
    c.type(plain_pk)
    c.see("请输入SM2的私钥：")
    c.type(plain_sk)
    c.see("SM2\n请输入导入SM2的密钥索引号：")
    c.type("5")
    c.see(ok("ZoltCtlImportPlainKey") + "SM4\n请输入SM4的密钥：")
    c.type(sm4_key)
    c.see("请输入导入SM4的密钥索引号：")
    c.type("6")
    c.see(ok("ZoltCtlImportPlainKey") + KEY_MENU)
    c.type("1")
    c.see(KEY_SUB)
    assert list_keys(c, 2) == [(5, plain_pk.upper())]
    assert list_keys(c, 0) == [(6, sm4_check_value(sm4_key))]
    c.type("0")
    c.see(KEY_MENU)

    c.type("4")
    c.see_re(pattern(ASYM_SUB))
    c.type("1")
    c.see_re(pattern("请输入SM2的保护公钥: "))
    c.type(protect_pk)
    c.see_re(pattern("请输入导出密钥的类型：" + ASYM_TYPES))
    c.type("2")
    c.see_re(pattern("请输入要导出密钥的索引："))
    c.type("5")
    m = c.see_re(pattern(ok("ZoltCtlExportKey") + "导出非对称密钥成功！\n")
                 + r"随机对称密钥：symmKeyCipherLen = (\d+), symmKeyCipher: ([0-9A-F]+)\r*\n\r*\n"
                 + r"导出的公钥：exportedPkLen = (\d+), exportedPk: ([0-9A-F]+)\r*\n"
                 + r"导出的私钥：exportedKeyCipherByPkLen = (\d+), exportedKeyCipherByPk: ([0-9A-F]+)\r*\n")
    symm, pk, sk = m.group(2), m.group(4), m.group(6)
    assert (int(m.group(1)), int(m.group(3)), int(m.group(5))) == (112, 64, 48)
    assert pk == plain_pk.upper() and plain_sk.upper() not in sk
    c.see_re(pattern(ASYM_SUB))
    c.type("2")
    for prompt, answer in (("请输入SM2的保护私钥: ", protect_sk), ("请输入随机对称密钥: ", symm),
                           ("请输入要导入的公钥: ", pk), ("请输入要导入的私钥: ", sk),
                           ("请输入要导入密钥的类型：" + ASYM_TYPES, "2"), ("请输入要导入密钥的索引：", "7")):
        c.see_re(pattern(prompt))
        c.type(answer)
    c.see_re(pattern(ok("ZoltCtlImportKey") + "导入非对称密钥成功！\n" + ASYM_SUB))
    c.type("0")
    c.see(KEY_MENU)
    c.type("1")
    c.see_re(pattern(KEY_SUB))
    assert list_keys(c, 2) == [(5, plain_pk.upper()), (7, plain_pk.upper())]
    back_out(c, KEY_MENU, TOP)
    quit_console(c)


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
            c = Console(command=sys.executable, args=["-c", SIGNAL_WRAPPER, CONSOLE])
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
    """Options and a missing terminal are answered without touching the card."""
    rows = [
        # (arguments, new session without a terminal, exit status, stdout pattern, stderr pattern)
        (["--help"], False, 0, r"^Usage: cardconsole \[OPTION\]\n(.|\n)*--version", r"^$"),
        (["--version"], False, 0, r"^cardconsole \d+\.\d+\.\d+\n$", r"^$"),
        (["--frobnicate"], False, 2, r"^$", r"^cardconsole: unknown argument '--frobnicate'; see cardconsole --help\n$"),
        (["--help", "x"], False, 2, r"^$", r"see cardconsole --help\n$"),
        ([], True, 1, r"^$", r"^cardconsole: no terminal"),
    ]
    tmp = tempfile.mkdtemp(prefix="zolt_console_")
    try:
        trace = os.path.join(tmp, "trace")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZOLT_")}
        env.update(ZOLT_CARD_STATE_DIR=os.path.join(tmp, "state"), ZOLT_CTL_TRACE=trace)
        for args, no_tty, status, out, err in rows:
            r = subprocess.run([CONSOLE] + args, cwd=tmp, env=env, input=b"1\n12345678\n", capture_output=True,
                               start_new_session=no_tty, timeout=20)
            stdout, stderr = r.stdout.decode(), r.stderr.decode()
            assert r.returncode == status, (args, r.returncode, stdout, stderr)
            assert re.search(out, stdout) and re.search(err, stderr), (args, stdout, stderr)
            assert not os.path.exists(trace), (args, "the card was used")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}
SELF_MANAGED = {"eof_prompts", "two_cards", "killed_at_password", "options", "reads_only_its_input"}


def main():
    global CONSOLE
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        return
    CONSOLE, name = sys.argv[1], sys.argv[2]
    if name in SELF_MANAGED:
        CASES[name](None)
    else:
        env = {"ZOLT_CTL_DEFAULT_PASSWORD": "y" * 31} if name == "long_password" else None
        c = Console(env=env)
        try:
            CASES[name](c)
        except (AssertionError, pexpect.ExceptionPexpect):
            sys.stderr.write("--- transcript\n" + c.transcript() + "\n")
            raise
        finally:
            c.cleanup()
    print(f"{name}: ok")


if __name__ == "__main__":
    main()
