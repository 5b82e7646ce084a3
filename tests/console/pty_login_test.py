#!/usr/bin/env python3
"""Logging in: a wrong password, one too long, and passwords never echoed.

Usage: see pty_driver.py.
"""

import pty_driver as d
from pty_driver import (DEFAULT_PWD, TOP, KEY_MENU, KEY_SUB, OPENING, PWD_PROMPT, ALL_TYPES, ASYM_TYPES,
                         LOGIN_OK, AUTH, pattern, back_out, quit_console)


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


if __name__ == "__main__":
    d.main(d.cases(globals()), self_managed=set(), env_for={"long_password": {"ZOLT_CTL_DEFAULT_PASSWORD": "y" * 31}})
