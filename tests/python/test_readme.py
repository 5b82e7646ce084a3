"""The Python README's example test, taken from that README itself and run on the emulated card."""
import re
import textwrap
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "python" / "README.md"


def test_the_readme_example_passes(zolt_card):
    text = README.read_text()
    block = re.search(
        r"\n((?:    [^\n]*\n|\n)*?    def test_busy_card_is_retried\(zolt_card\):\n(?:        [^\n]*\n)+)", text)
    assert block, "the README's example test is missing"
    code = textwrap.dedent(block.group(1))
    assert len(code.strip().splitlines()) <= 10
    space: dict = {}
    exec(compile(code, str(README), "exec"), space)  # pylint: disable=exec-used
    space["test_busy_card_is_retried"](zolt_card)


def test_the_readme_calls_run_as_written(zolt_card):
    """Every `sim.…(…)` the README names, as it is written there, and the first example block."""
    text = README.read_text()
    sim = zolt_card.sim
    calls = [" ".join(c.split()) for c in re.findall(r"`(sim\.[a-z_.]+\([^`]*\))`", text)]
    assert len(calls) >= 7, calls
    for call in calls:
        eval(call, {"sim": sim, "key": bytes(16)})  # pylint: disable=eval-used
        sim.clear_faults()
    assert sim.settings()["service_us"] == 200
    block = re.search(r"\n((?:    [^\n]*\n)*?    import zolt\n    with zolt\.Card\(\)[^\n]*\n(?:        [^\n]*\n)+)",
                      text)
    assert block, "the README's first example is missing"
    space = {"key_or_index": 5, "iv": bytes(16), "part1": b"x" * 20, "part2": b"y" * 44}
    exec(compile(textwrap.dedent(block.group(1)), str(README), "exec"), space)  # pylint: disable=exec-used
    assert len(space["data"]) == 64 and len(space["ciphertext"]) == 64
