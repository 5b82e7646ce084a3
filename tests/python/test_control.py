"""The emulator's control from Python: what it reads back, the names it takes, whom it trusts."""
import os
import socket
import tempfile

import pytest

import zolt
from zolt.cardsim import Control, ControlError, KeyType, cpu_list, key_type


def test_settings_reads_every_line_the_emulator_prints(zolt_card):
    _, sim = zolt_card
    got = sim.settings(service_us=200, queue_depth=8, service={0x9000: 50})
    assert (got["service_us"], got["queue_depth"], got["service"]) == (200, 8, {0x9000: 50})
    assert got["mode"] in ("throughput", "inline")
    assert all(isinstance(got[k], list) for k in ("fuse_cpus", "engine_cpus"))
    assert {"spin_us", "engine_spin_us", "handle_history", "record"} <= set(got)
    assert sim.settings(node="zolt_pci0", queue_depth=4)["queue_depth"] == 4


@pytest.mark.parametrize("text,cpus", [("-", []), ("3", [3]), ("0-3,6", [0, 1, 2, 3, 6]), ("1,4-5", [1, 4, 5])])
def test_cpu_lists(text, cpus):
    assert cpu_list(text) == cpus


@pytest.mark.parametrize("name,number", [("sm4", 0), ("SM2", 2), ("ecc-p256", 3), ("ecc-k256", 8), ("hmac", 9),
                                         ("ECC_SECP_256R1", 3), ("ecc_secp_256k1", 8), (KeyType.RSA, 4), (7, 7)])
def test_key_types_by_the_tools_names_and_the_old_ones(name, number):
    assert key_type(name) == number


def test_a_key_of_every_named_type_is_stored(zolt_card):
    _, sim = zolt_card
    for index, name in enumerate(("ecc-p256", "ecc-k256"), start=1):
        sim.keys.set(name, index, bytes(32))
    assert [(int(k["alg"]), int(k["index"])) for k in sim.keys.list()] == [(3, 1), (8, 2)]
    with pytest.raises(ValueError):
        key_type("sm9")


@pytest.mark.skipif(os.geteuid() != 0, reason="serving a socket as another user takes root")
def test_a_socket_served_by_another_user_is_refused_before_anything_is_sent():
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o777)
        path = os.path.join(folder, "control")
        ready_r, ready_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # the other user's server: how many bytes did the client send?
            try:
                os.setgid(65534)
                os.setuid(65534)
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                server.bind(path)
                server.listen(1)
                os.write(ready_w, b"1")
                conn, _ = server.accept()
                conn.settimeout(10)
                got = conn.recv(100)
                os._exit(len(got))
            finally:
                os._exit(100)
        os.close(ready_w)
        assert os.read(ready_r, 1) == b"1"
        with pytest.raises(ControlError, match="of user 65534, neither root nor this user"):
            Control(path)
        _, status = os.waitpid(pid, 0)
        assert os.WEXITSTATUS(status) == 0  # the connection closed with nothing sent


def test_a_time_limit_out_of_range_is_refused():
    with pytest.raises(ValueError):
        zolt.card.check_timeout(zolt.MAX_TIMEOUT_MS + 1)
    assert zolt.card.check_timeout(zolt.MAX_TIMEOUT_MS) == 4294967


@pytest.mark.parametrize("code,kind,name", [(0x02000000, "key probe result", "CARD_NO_KEY"),
                                            (0x06000000, "key probe result", "CARD_STATUS"),
                                            (265, "library result", "ZOLT_ERR_TIMEOUT"), (2, "errno", "ENOENT"),
                                            (-1, "close result", "-1"), (257, "unknown", "257")])
def test_results_are_explained_as_the_tool_explains_them(code, kind, name):
    assert zolt.explain(code)[:2] == (kind, name)
