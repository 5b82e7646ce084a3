"""The Python README's example test, taken from that README itself and run on the emulated card."""
import re
import textwrap
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "python" / "README.md"


def test_the_readme_example_passes(zolt_card):
    text = README.read_text()
    block = re.search(r"\n((?:    [^\n]*\n|\n)*?    def test_busy_card_is_retried\(zolt_card\):\n(?:        [^\n]*\n)+)",
                      text)
    assert block, "the README's example test is missing"
    code = textwrap.dedent(block.group(1))
    assert len(code.strip().splitlines()) <= 10
    space: dict = {}
    exec(compile(code, str(README), "exec"), space)
    space["test_busy_card_is_retried"](zolt_card)
