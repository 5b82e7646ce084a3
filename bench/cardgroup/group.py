# The driver of run.sh. Every round runs each setting once, in a new order, under
# zolt-cardsim run --cards 4: inside.py there runs zoltcard bench -d all -r 1
# (its ways interleaved: the group, its first card as a group of one, the first
# card through the library alone, OpenSSL; one 64 MiB job, then 8 concurrent
# 2 MiB jobs on a thread each) and the provider's BM_Jobs (the group, the
# provider on the first card, the default provider: one 64 MiB update, and 8
# threads of four 2 MiB updates). Ratios are taken within a round; the table
# gives median [quartiles] over the rounds.
import json, os, random, re, statistics, subprocess, sys, tempfile

build = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 4
extra = sys.argv[3:] or ["--fuse-cpus 0-3", "--fuse-cpus 0-7"]
here = os.path.dirname(os.path.abspath(__file__))
sim = os.path.join(build, "bin", "zolt-cardsim")
work = tempfile.mkdtemp(prefix="cardgroup_bench.")
open(os.path.join(work, "keystore"), "w").close()
base = [sim, "run", "--cards", "4", "--keys", os.path.join(work, "keystore"), "--empty-keys-ok", "--record", "0"]
settings = {"defaults": []}
settings.update({o: o.split() for o in extra})

WAYS = {"card group": "group", "its first card, a group of one": "first, group of one",
        "its first card, no group": "one card", "OpenSSL on this host": "OpenSSL"}

def zoltcard(out):
    got = {}
    for block, what in ((r"one job of", "zoltcard, one 64 MiB job"), (r"concurrent jobs", "zoltcard, 8 jobs of 2 MiB")):
        text = out.split(block, 1)[1].split("SM4-CTR", 1)[0]
        got[what] = {WAYS[m.group(1)]: float(m.group(2))
                     for m in re.finditer(r"^  (.+?)\s{2,}([0-9.]+) MiB/s", text, re.M)}
    return got

def provider(benchmarks):
    got = {}
    names = {"BM_JobsGroup": "group", "BM_JobsOneCard": "one card", "BM_JobsDefault": "OpenSSL"}
    for b in benchmarks:
        name, size = b["run_name"].split("/")[:2]
        what = "provider, one 64 MiB update" if size == str(64 << 20) else "provider, 8 threads of 2 MiB updates"
        got.setdefault(what, {})[names[name]] = b["bytes_per_second"] / 2**20
    return got

samples = {s: {} for s in settings}
cpus = {s: {} for s in settings}
placed = {}
rng = random.Random(1)
load_start = open("/proc/loadavg").read().split()[0]
for r in range(rounds):
    order = list(settings)
    rng.shuffle(order)
    for s in order:
        argv = base + settings[s] + ["--", sys.executable, os.path.join(here, "inside.py"), build, "1"]
        for line in subprocess.run(argv, check=True, capture_output=True, text=True).stdout.splitlines():
            if not line.startswith("{"):
                placed.setdefault(s, []).append(line)
                continue
            part = json.loads(line)
            if part["part"] == "provider_json":
                figures = provider(part["out"])
            else:
                figures = zoltcard(part["out"]) if part["part"] == "zoltcard" else {}
                c = cpus[s].setdefault(part["part"], {"program": [], "emulator": {}})
                c["program"].append(part["program_cpus"])
                for k, v in part["emulator_cpus"].items():
                    c["emulator"].setdefault(k, []).append(v)
            for what, ways in figures.items():
                for way, v in ways.items():
                    samples[s].setdefault(what, {}).setdefault(way, []).append(v)
    print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)

def spread(v, digits):
    v = sorted(v)
    q = statistics.quantiles(v, n=4, method="inclusive") if len(v) > 1 else [v[0]] * 3
    return "%.*f [%.*f .. %.*f]" % (digits, statistics.median(v), digits, q[0], digits, q[2])

def ratio(ways, a, b):
    return spread([x / y for x, y in zip(ways[a], ways[b])], 2) if a in ways and b in ways else ""

print("%d rounds on zolt-cardsim run --cards 4 (%d CPUs), the settings interleaved; median [quartiles] over the rounds,"
      % (rounds, len(os.sched_getaffinity(0))))
print("a ratio taken within each round; load average %s at the start, %s at the end" %
      (load_start, open("/proc/loadavg").read().split()[0]))
print()
print("| settings | SM4-CTR | group, MiB/s | one card | OpenSSL | group / one card | group / OpenSSL | one card: group / no group |")
print("|---" * 8 + "|")
for s in settings:
    for what, ways in samples[s].items():
        cells = [spread(ways[w], 1) if w in ways else "" for w in ("group", "one card", "OpenSSL")]
        cells += [ratio(ways, "group", "one card"), ratio(ways, "group", "OpenSSL"),
                  ratio(ways, "first, group of one", "one card")]
        print("| %s | %s | %s |" % (s, what, " | ".join(cells)))
print()
print("CPUs used (CPU time over wall time, median over the rounds), by the CPUs the threads may use:")
print()
print("| settings | part | program | emulator's threads |")
print("|---|---|---|---|")
for s in settings:
    for part, c in cpus[s].items():
        emu = ", ".join("on %s: %.2f" % (k, statistics.median(v)) for k, v in sorted(c["emulator"].items()))
        print("| %s | %s | %.2f | %s |" % (s, part, statistics.median(c["program"]), emu))
print()
for s in settings:
    print("%s: %s" % (s, "; ".join(dict.fromkeys(placed.get(s, [])))))
