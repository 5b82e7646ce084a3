#!/usr/bin/env python3
"""The device-management menu: backup and restore, factory and production formats.

Usage: see pty_driver.py.
"""
import os

import pty_driver as d
from pty_driver import (DEFAULT_PWD, TOP, KEY_MENU, KEY_SUB, DEV_MENU, FORMAT_SUB, BACKUP_SUB, OPENING,
                         PWD_PROMPT, DEFAULT_PROMPT, NEW_PWD_PROMPT, LOGIN_OK, AUTH, ok, pattern,
                         back_out, quit_console, ask_to_generate_sm4, key_management_generate_sm4, list_keys,
                         listed_sm4_keys)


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
    ask_to_generate_sm4(c, 1)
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


if __name__ == "__main__":
    d.main(d.cases(globals()), self_managed=set(), env_for=None)
