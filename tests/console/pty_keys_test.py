#!/usr/bin/env python3
"""The key-management menu: the key submenu's prompts, imports, export and import of
protected key pairs.

Usage: see pty_driver.py.
"""
import re
import subprocess

import pty_driver as d
from pty_driver import (TOP, KEY_MENU, KEY_SUB, ASYM_SUB, ALL_TYPES, ASYM_TYPES, LOGIN_OK, ok, pattern,
                         back_out, quit_console, list_keys)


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


if __name__ == "__main__":
    d.main(d.cases(globals()), self_managed=set(), env_for=None)
