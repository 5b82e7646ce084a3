"""The card emulator zolt-cardsim from Python: start it for a test, steer it through its control socket.

:class:`Emulator` starts ``zolt-cardsim run`` with a state directory and key
file of its own and moves this process into the runner's private /dev (its
mount namespace), so that the library finds the emulated nodes under /dev;
:meth:`Emulator.stop` moves it back and ends the runner, which leaves nothing
mounted or running. A test process killed outright takes the emulator with it:
the runner's program ends when this process's end of its input closes.
:class:`Control` speaks the control socket (one command a line; data lines,
then ``ok`` or ``err MESSAGE``).
"""
from __future__ import annotations

import ctypes
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import threading
import time
import typing
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable

from . import _tables
from ._tables import KeyType  # key types as the control library numbers its algorithms (KeyType.SM4 is 0)

# The key types by the names the tool and the emulator take ("sm4", "ecc-p256", ...).
_KEY_TYPE_BY_NAME = dict(_tables.KEY_TYPES)

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
# The emulator's own request on a node: the id of the handle behind a descriptor (_IOR('Z', 1, uint64_t)).
IOCTL_HANDLE_ID = (2 << 30) | (8 << 16) | (ord("Z") << 8) | 1


class ControlError(RuntimeError):
    """The emulator answered ``err MESSAGE`` (or the control socket failed)."""


class Unavailable(RuntimeError):
    """The emulator cannot run here (no FUSE, no namespaces, no zolt-cardsim); the message says why."""


@dataclass(frozen=True)
class Frame:
    """A write the emulator received: ``result`` is what the write returned (its count or -errno)."""

    seq: int
    handle: int
    node: str
    result: int
    data: bytes


@dataclass(frozen=True)
class Ioctl:
    seq: int
    handle: int
    node: str
    cmd: int
    arg: int
    result: int


@dataclass(frozen=True)
class Handle:
    id: int
    node: str
    seq: int
    pid: int
    tid: int
    open: bool


@dataclass(frozen=True)
class CardEntry:
    """One card of the emulator: its name (its first node), its nodes, its engines' CPUs ("-": not
    placed) and its key file."""

    name: str
    nodes: list[str]
    engine_cpus: str
    keys: str


def _fields(line: str) -> dict[str, str]:
    return dict(w.split("=", 1) for w in line.split() if "=" in w)


def cpu_list(text: str) -> list[int]:
    """CPU numbers from the emulator's list form ("0-3,6"; "-" for none)."""
    out: list[int] = []
    for part in ([] if text == "-" else text.split(",")):
        first, _, last = part.partition("-")
        out.extend(range(int(first), int(last or first) + 1))
    return out


def _setting(name: str, text: str) -> object:
    if name.endswith("_cpus"):
        return cpu_list(text)
    return int(text) if text.lstrip("-").isdigit() else text


def handle_id(fd: int) -> int:
    """The emulator's id for the handle behind ``fd`` (a descriptor of an emulated node)."""
    buf = bytearray(8)
    fcntl.ioctl(fd, IOCTL_HANDLE_ID, buf)
    return int(struct.unpack("=Q", bytes(buf))[0])


def _check_peer(sock: socket.socket, path: str) -> None:
    """Refuses a socket served by anyone but root or this user: keys go to, and answers come from,
    whoever listens at the path, which another user may have taken."""
    pid, uid, _ = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
    if uid not in (0, os.geteuid()):
        raise ControlError(f"control socket {path}: served by process {pid} of user {uid}, neither root nor "
                           "this user: not trusted, nothing sent")


class Control:
    """A connection to the emulator's control socket; faults apply to ``node`` unless told otherwise.

    The socket must be served by root or this process's user (its peer's credentials are
    checked before anything is sent); otherwise :class:`ControlError`.
    """

    def __init__(self, socket_path: str, node: str = "zolt_pci0") -> None:
        self.socket_path, self.node = socket_path, node
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._sock.connect(socket_path)
            _check_peer(self._sock, socket_path)
        except BaseException:
            self._sock.close()
            raise
        self._in = self._sock.makefile("r", encoding="ascii", newline="\n")
        self._lock = threading.Lock()
        self.fault = _Faults(self)
        self.keys = _Keys(self)

    def close(self) -> None:
        self._in.close()
        self._sock.close()

    def command(self, line: str) -> list[str]:
        """Sends one command; its data lines, or :class:`ControlError` with the emulator's message."""
        with self._lock:
            try:
                self._sock.sendall(line.encode("ascii") + b"\n")
                lines: list[str] = []
                for got in self._in:
                    got = got.rstrip("\n")
                    if got == "ok":
                        return lines
                    if got.startswith("err"):
                        raise ControlError(f"{line.split(' ')[0]}: {got[4:]}")
                    lines.append(got)
            except OSError as e:
                raise ControlError(f"control socket {self.socket_path}: {e}") from e
        raise ControlError("control socket closed")

    def scope(self, node: str | None = None, handle=None) -> str:
        """``node=NAME`` or ``handle=ID`` (a handle id, or a zolt.Card whose handle it is)."""
        if handle is not None:
            hid = handle if isinstance(handle, int) else handle_id(handle.fd)
            return f"handle={hid}"
        return f"node={node or self.node}"

    def ping(self) -> None:
        self.command("ping")

    def nodes(self) -> list[str]:
        return [line.split(" ", 1)[1] for line in self.command("nodes")]

    def cards(self) -> list[CardEntry]:
        """The emulator's cards (one, or ``--cards N``): each card's name (its first node), nodes,
        engines' CPUs and key file."""
        out = []
        for line in self.command("cards"):
            head, _, keys = line.partition(" keys=")  # the path comes last and may hold blanks
            f = _fields(head)
            out.append(CardEntry(f["name"], f["nodes"].split(","), f.get("engine_cpus", "-"), keys))
        return out

    def frames(self, node: str | None = None, handle=None, since: int = 0) -> list[Frame]:
        """Every write the card received (all nodes unless a scope is given), in order."""
        scope = self.scope(node, handle) if (node or handle is not None) else ""
        out = []
        for line in self.command(f"frames {scope} since={since}"):
            f = _fields(line)
            out.append(Frame(int(f["seq"]), int(f["handle"]), f["node"], int(f["result"]),
                             bytes.fromhex(f.get("hex", ""))))
        return out

    def ioctls(self, node: str | None = None, handle=None, since: int = 0) -> list[Ioctl]:
        scope = self.scope(node, handle) if (node or handle is not None) else ""
        return [Ioctl(int(f["seq"]), int(f["handle"]), f["node"], int(f["cmd"], 0), int(f["arg"], 0),
                      int(f["result"]))
                for f in map(_fields, self.command(f"ioctls {scope} since={since}"))]

    def counters(self, node: str | None = None, handle=None) -> dict[str, int]:
        scope = self.scope(node, handle) if (node or handle is not None) else ""
        return {w[1]: int(w[2]) for w in (line.split() for line in self.command(f"counters {scope}"))}

    def handles(self, node: str | None = None, pid: int | None = None) -> list[Handle]:
        words = ["handles"] + ([f"node={node}"] if node else []) + ([f"pid={pid}"] if pid else [])
        return [Handle(int(f["id"]), f["node"], int(f["seq"]), int(f["pid"]), int(f["tid"]), f["open"] == "1")
                for f in (_fields(l) for l in self.command(" ".join(words)) if l.startswith("handle "))]

    def settings(self, *, service_us: int | None = None, queue_depth: int | None = None,
                 service: dict[int, int] | None = None, node: str | None = None) -> dict[str, object]:
        """Changes what is given (``service`` maps a command code to its own service time) on the
        card serving ``node``, or on every card when none is named, then answers every setting the
        emulator prints of the card serving ``node`` (else this control's node): numbers as ints,
        ``mode`` as its word ("throughput", "inline"), the CPU lists (``fuse_cpus``,
        ``engine_cpus``) as lists of CPU numbers (empty: not placed), and ``service`` as
        ``{code: microseconds}``: ``{"queue_depth": 32, "service_us": 20, "mode": "throughput",
        "fuse_cpus": [0], ..., "service": {0x9000: 50}}``."""
        scope = _on(node)
        if service_us is not None:
            self.command(f"set service {service_us}{scope}")
        if queue_depth is not None:
            self.command(f"set queue-depth {queue_depth}{scope}")
        for code, us in (service or {}).items():
            self.command(f"set service code=0x{code:X} {us}{scope}")
        by_code: dict[int, int] = {}
        out: dict[str, object] = {"service": by_code}
        for words in (line.split() for line in self.command(f"settings node={node or self.node}")):
            if len(words) == 4 and words[1] == "service":
                by_code[int(words[2], 0)] = int(words[3])
            elif len(words) == 3:
                out[words[1]] = _setting(words[1], words[2])
            else:
                raise ControlError(f"settings: a line this package does not read: {' '.join(words)!r}")
        return out

    def clear_faults(self, node: str | None = None) -> None:
        self.command("clear faults" + _on(node))

    def clear_records(self, node: str | None = None) -> None:
        self.command("clear records" + _on(node))

    def reset(self, node: str | None = None) -> None:
        """Faults, records, counters and loaded keys cleared; settings as at start (of every card,
        or of ``node``'s)."""
        self.command("reset" + _on(node))


def _opts(**kw) -> str:
    return " ".join(f"{k}={v}" for k, v in kw.items() if v is not None)


def _on(node: str | None) -> str:
    """`` node=NAME`` for a command about one card; nothing for one about every card (or the shared key file)."""
    return f" node={node}" if node else ""


class _Faults:
    """``sim.fault.write(errno="EBUSY", count=3)``: the next operations of a kind fail as told.

    Each lets ``after`` matching operations pass, then acts on the next
    ``count``; ``node=`` or ``handle=`` (an id or a zolt.Card) scopes it,
    the fixture's first node by default.
    """

    def __init__(self, control: Control) -> None:
        self._c = control

    def _set(self, kind: str, node, handle, count: int, after: int, **action) -> None:
        self._c.command(f"fault {kind} {self._c.scope(node, handle)} {_opts(**action)} count={count} after={after}")

    def write(self, *, errno: str | int | None = None, short: int | None = None, count: int = 1, after: int = 0,
              node: str | None = None, handle=None) -> None:
        """Writes fail with ``errno`` (a name such as "EBUSY", or a number), or take only ``short`` bytes."""
        self._set("write", node, handle, count, after, errno=errno, short=short)

    def read(self, *, errno: str | int, count: int = 1, after: int = 0, node: str | None = None,
             handle=None) -> None:
        self._set("read", node, handle, count, after, errno=errno)

    def open(self, *, errno: str | int, count: int = 1, after: int = 0, node: str | None = None) -> None:
        self._set("open", node, None, count, after, errno=errno)

    def answer(self, *, status: int | None = None, delay_us: int | None = None, delay_ms: int | None = None,
               cut: int | None = None, never: bool = False, count: int = 1, after: int = 0,
               node: str | None = None, handle=None) -> None:
        """Answers with status word ``status``, ``delay_us``/``delay_ms`` late, ``cut`` to a length, or ``never``.

        The library meets a missing answer by resetting the channel and sending the frame once
        more with a fresh time limit, so ``never=True`` with the default ``count=1`` does not make
        a call time out: the second try is answered, late. ``count=2`` (both tries unanswered)
        gives ZOLT_ERR_TIMEOUT after twice the time limit.
        """
        action = "never" if never else _opts(status=status, delay_us=delay_us, delay_ms=delay_ms, cut=cut)
        self._c.command(f"fault answer {self._c.scope(node, handle)} {action} count={count} after={after}")


def key_type(alg: str | int) -> int:
    """A key type's number: from a name the tool takes ("sm4", "ecc-p256", in any case), a
    :class:`KeyType` name ("ECC_SECP_256R1"), or a number."""
    if not isinstance(alg, str):
        return int(alg)
    if alg.lower() in _KEY_TYPE_BY_NAME:
        return _KEY_TYPE_BY_NAME[alg.lower()]
    try:
        return int(KeyType[alg.upper().replace("-", "_")])
    except KeyError:
        raise ValueError(f"no key type named {alg!r} (sm4, sm2, ecc-p256, rsa, hmac, ... or a number)") from None


class _Keys:
    """The emulated card's key file: ``sim.keys.set("sm4", 5, key)``. A key set is not loaded
    until the library's key probe finds it (as on the card). With several cards, ``node=NAME``
    works on that card's key file (its own under ``--card-keys``, else the shared one, whose
    keys every card then reads) and on its loaded keys; without it, on the shared key file and
    every card's loaded keys."""

    def __init__(self, control: Control) -> None:
        self._c = control

    def set(self, alg, index: int, secret: bytes, public: bytes | None = None, label: str | None = None,
            node: str | None = None) -> None:
        words = [str(key_type(alg)), str(index), secret.hex() or "-", public.hex() if public else "-", label or "-"]
        self._c.command("key set " + " ".join(words) + _on(node))

    def delete(self, alg, index: int, node: str | None = None) -> None:
        self._c.command(f"key delete {key_type(alg)} {index}" + _on(node))

    def list(self, node: str | None = None) -> list[dict[str, str]]:
        return [_fields(line) for line in self._c.command("key list" + _on(node))]

    def loaded(self, node: str | None = None) -> typing.List[tuple[int, int]]:  # `list` is the method above here
        return [(int(f["type"]), int(f["index"])) for f in map(_fields, self._c.command("key loaded" + _on(node)))]

    def unload(self, alg=None, index: int | None = None, node: str | None = None) -> None:
        self._c.command("key unload" + ("" if alg is None else f" {key_type(alg)} {index}") + _on(node))


# ---- starting the emulator -------------------------------------------------------------------

# The runner's program: says where it stands, then waits for its input to close.
_HELPER = 'printf "%s\\n" "$$" "${ZOLT_CARDSIM_CONTROL:-}" "${ZOLT_CARDSIM_UNAVAILABLE:-}"; read -r _'

# What the runner says when the machine lacks what the emulator needs.
_UNAVAILABLE_MARKS = ("no private mount namespace", "cannot mount FUSE", "/dev/fuse")

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd: int, what: str) -> None:
    if _libc.setns(fd, CLONE_NEWNS) != 0:
        err = ctypes.get_errno()
        hint = " (the process must have one thread when the emulator starts and stops)" if err == 22 else ""
        raise OSError(err, f"setns into {what}: {os.strerror(err)}{hint}")


def _open_root(path: str = "/") -> int:
    return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)


def _back_to_root(root: int) -> None:
    """setns into a mount namespace moves the process to that namespace's own root, out of any chroot
    it ran in (as package builders and CI images run): back into the root held open before."""
    os.fchdir(root)
    os.chroot(".")


def _threads_gone() -> None:
    """Waits for the threads Python has let go to end in the kernel too: a join returns as the thread
    gives up its lock, a moment before the kernel ends it, and until then setns refuses (EINVAL)."""
    if threading.active_count() != 1:
        return  # a thread still runs: setns says so
    limit = time.monotonic() + 10  # only a thread started outside Python can outlast this
    while len(os.listdir("/proc/self/task")) > 1 and time.monotonic() < limit:
        time.sleep(0.001)


def _write(path: str, text: str) -> None:
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


_own_userns = False
# The mount namespace the process started in, opened before it first enters an emulator's:
# every runner starts there, since a private /dev has no /dev/fuse for a nested one.
# With it, the root the process started with there.
_home_ns: tuple[int, int] | None = None


def _home() -> tuple[int, int]:
    global _home_ns
    if _home_ns is None:
        _home_ns = os.open("/proc/self/ns/mnt", os.O_RDONLY | os.O_CLOEXEC), _open_root()
    return _home_ns


def _start_at_home(home: tuple[int, int], cwd: str):
    def enter() -> None:  # in the forked child, before exec
        _setns(home[0], "the namespace the test process started in")
        _back_to_root(home[1])
        os.chdir(cwd)
    return enter


def _ensure_privilege() -> None:
    """As a user other than root: once, a user namespace of this process's own in which it is
    root, so that it may enter the runner's mount namespace and come back."""
    global _own_userns
    if os.geteuid() == 0 or _own_userns:
        return
    uid, gid = os.geteuid(), os.getegid()
    if _libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        err = ctypes.get_errno()
        raise Unavailable(f"no user namespace for this process: {os.strerror(err)}")
    _write("/proc/self/setgroups", "deny")
    _write("/proc/self/uid_map", f"0 {uid} 1")
    _write("/proc/self/gid_map", f"0 {gid} 1")
    _own_userns = True


def card_nodes(cards: int) -> list[str]:
    """The nodes of ``zolt-cardsim run --cards N``: zolt_pci0 ... zolt_pci{N-1}, one a card."""
    return [f"zolt_pci{i}" for i in range(cards)]


def find_cardsim() -> str:
    """``$ZOLT_CARDSIM``, else zolt-cardsim on the PATH; :class:`Unavailable` when neither."""
    path = os.environ.get("ZOLT_CARDSIM") or shutil.which("zolt-cardsim")
    if not path or not os.access(path, os.X_OK):
        raise Unavailable("zolt-cardsim not found (install zolt-cardsim, or set ZOLT_CARDSIM)")
    return path


class Emulator:
    """One emulated card for the calling process: ``start()``, use ``Card()`` and ``control``, ``stop()``.

    ``workdir`` holds the key file (``keystore``), the state directory
    (``state``) and the runner's messages (``cardsim.log``); ``args`` are more
    options of ``zolt-cardsim run`` (``--service-us``, ``--queue-depth``, ...).
    ``cards=N`` serves N independent cards instead (``--cards N``: nodes
    zolt_pci0 ... zolt_pci{N-1}, one a card; ``nodes`` is then not given), which
    share the key file unless ``card_keys`` maps a node to a key file of its own
    (``--card-keys``; None: a new empty one in ``workdir``, ``keystore-NODE``).
    """

    def __init__(self, workdir: str | os.PathLike, nodes: Iterable[str] = ("zolt_pci0",),
                 args: Iterable[str] = (), keys: str | os.PathLike | None = None, *, cards: int | None = None,
                 card_keys: dict[str, str | os.PathLike | None] | None = None) -> None:
        self.workdir = Path(workdir).resolve()
        self.nodes = list(nodes) if cards is None else card_nodes(cards)
        self.args = list(args)
        self.cards = cards
        self.card_keys = {node: Path(path).resolve() if path else self.workdir / f"keystore-{node}"
                          for node, path in (card_keys or {}).items()}
        self.key_file = Path(keys).resolve() if keys else self.workdir / "keystore"
        self.control: Control | None = None
        self._proc: subprocess.Popen | None = None
        self._back: tuple[int, int] | None = None  # the namespace to go back to, and the root there
        self.runner_pid = self.helper_pid = 0

    def start(self) -> "Emulator":
        cardsim = find_cardsim()
        _ensure_privilege()
        self.workdir.mkdir(parents=True, exist_ok=True)
        state = self.workdir / "state"
        state.mkdir(mode=0o700, exist_ok=True)
        self.key_file.touch(mode=0o600, exist_ok=True)
        log = open(self.workdir / "cardsim.log", "ab")
        env = dict(os.environ, ZOLT_CARD_STATE_DIR=str(state))
        for own in self.card_keys.values():
            own.touch(mode=0o600, exist_ok=True)
        cmd = [cardsim, "run", "--if-unavailable", "skip", *self._card_options(),
               "--keys", str(self.key_file), *self.args, "--", "sh", "-c", _HELPER]
        home = _home()
        try:
            # The child enters the namespace before exec, in one thread: preexec_fn is sound here.
            self._proc = subprocess.Popen(  # pylint: disable=subprocess-popen-preexec-fn
                cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env,
                preexec_fn=_start_at_home(home, str(self.workdir)))
        finally:
            log.close()
        self.runner_pid = self._proc.pid
        assert self._proc.stdout is not None
        said = [self._proc.stdout.readline().decode().rstrip("\n") for _ in range(3)]
        if not said[0]:
            self.stop()
            raise RuntimeError(f"zolt-cardsim run did not start: {self._messages()}")
        self.helper_pid = int(said[0])
        if said[2] or not said[1]:
            self.stop()
            why = said[2] or self._messages()
            # The runner runs its program without the emulator whatever kept it from starting;
            # only a machine without namespaces or FUSE is a reason to skip, the rest is a fault.
            if any(mark in why for mark in _UNAVAILABLE_MARKS):
                raise Unavailable(why)
            raise RuntimeError(f"zolt-cardsim could not start: {why}")
        try:
            self._enter()
            self.control = Control(said[1], self.nodes[0])
        except BaseException:
            self.stop()
            raise
        return self

    def _card_options(self) -> list[str]:
        out = ["--nodes", ",".join(self.nodes)] if self.cards is None else ["--cards", str(self.cards)]
        for node, path in self.card_keys.items():
            out += ["--card-keys", f"{node}={path}"]
        return out

    def _messages(self) -> str:
        try:
            return (self.workdir / "cardsim.log").read_text(errors="replace").strip() or "no message"
        except OSError:
            return "no message"

    def _enter(self) -> None:
        cwd = os.getcwd()
        back, back_root = os.open("/proc/self/ns/mnt", os.O_RDONLY | os.O_CLOEXEC), _open_root()
        target = os.open(f"/proc/{self.helper_pid}/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)
        target_root = _open_root(f"/proc/{self.helper_pid}/root")  # the runner's root, in its namespace
        try:
            _threads_gone()
            _setns(target, "the emulator's private /dev")
            _back_to_root(target_root)
        except BaseException:
            os.close(back)
            os.close(back_root)
            raise
        finally:
            os.close(target)
            os.close(target_root)
        self._back = back, back_root
        os.chdir(cwd)  # entering a mount namespace moves the process to its root

    def _leave(self) -> None:
        if self._back is None:
            return
        cwd = os.getcwd()
        back, back_root = self._back
        try:
            _threads_gone()
            _setns(back, "the namespace the test started in")
            _back_to_root(back_root)
        finally:
            os.close(back)
            os.close(back_root)
            self._back = None
        os.chdir(cwd)

    def leave(self) -> None:
        """Goes back to the /dev this process had before :meth:`start` (the emulator runs on);
        :meth:`enter` comes back. A card opened inside stays usable outside."""
        self._leave()

    def enter(self) -> None:
        """Moves this process into the emulator's private /dev again (after :meth:`leave`)."""
        if self._back is None:
            self._enter()

    def stop(self, timeout: float = 20.0) -> None:
        """Leaves the private /dev and ends the runner (which unmounts and removes what it made)."""
        if self.control is not None:
            self.control.close()
            self.control = None
        try:
            self._leave()
        finally:
            proc, self._proc = self._proc, None
            if proc is not None and proc.stdin is not None and proc.stdout is not None:
                proc.stdin.close()  # the helper's input closes: it ends, and the runner after it
                try:
                    proc.wait(timeout)
                except subprocess.TimeoutExpired:
                    proc.terminate()
                    try:
                        proc.wait(5)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                proc.stdout.close()

    def __enter__(self) -> "Emulator":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
