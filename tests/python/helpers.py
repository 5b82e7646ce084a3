"""What the package's tests share: OpenSSL's SM4-CTR as the oracle, the library's frames."""
from __future__ import annotations

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")
# Low bytes near a wrap, so that the counter's carries cross bytes within a job.
IV = bytes.fromhex("a5001122334455667788990011ffffc0")


def openssl_ctr(data: bytes, key: bytes = KEY, iv: bytes = IV) -> bytes:
    enc = Cipher(algorithms.SM4(key), modes.CTR(iv)).encryptor()
    return enc.update(data) + enc.finalize()
