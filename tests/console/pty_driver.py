"""Drives cardconsole through a pseudo-terminal, as an operator would: the
terminal, the console's texts and the simulated card under it.

Each pty_*_test.py holds the cases of one menu; run one as
`pty_<menu>_test.py <cardconsole> <case>`, or with `--list` for its case names
(ctest learns them from it). Every case runs on a fresh simulated card (its own
state directory) in its own working directory.
"""
import os
import re
import shutil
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


def ask_to_generate_sm4(c, index):
    """From the key-management menu: the key submenu's generate, SM4 at INDEX, up to the card's answer."""
    c.type("1")
    c.see(KEY_SUB)
    c.type("3")
    c.see("请输入要生成的密钥类型，" + ALL_TYPES)
    c.type("0")
    c.see("请输入要存储的密钥索引号：")
    c.type(str(index))


def key_management_generate_sm4(c, index):
    ask_to_generate_sm4(c, index)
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


def listed_sm4_keys(c, pwd=DEFAULT_PWD):
    """Logs in to key management, lists the SM4 keys and goes back to the top menu."""
    c.login_key_management(pwd)
    c.see_re(pattern(LOGIN_OK))
    c.type("1")
    c.see_re(pattern(KEY_SUB))
    keys = list_keys(c, 0)
    back_out(c, KEY_MENU, TOP)
    return keys


def cases(namespace):
    """The case functions of a test module, by name without the case_ prefix."""
    return {name[len("case_"):]: fn for name, fn in namespace.items() if name.startswith("case_")}


def main(all_cases, self_managed=(), env_for=None):
    """Runs the case named on the command line. A self-managed case starts its own consoles;
    every other one gets a console on a fresh card, with the environment env_for gives it."""
    global CONSOLE
    if sys.argv[1:] == ["--list"]:
        print(";".join(all_cases))
        return
    CONSOLE, name = sys.argv[1], sys.argv[2]
    if name in self_managed:
        all_cases[name](None)
    else:
        c = Console(env=(env_for or {}).get(name))
        try:
            all_cases[name](c)
        except (AssertionError, pexpect.ExceptionPexpect):
            sys.stderr.write("--- transcript\n" + c.transcript() + "\n")
            raise
        finally:
            c.cleanup()
    print(f"{name}: ok")
