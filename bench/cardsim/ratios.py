# The driver of run.sh: the emulator's defaults against its behaviour before
# placement (--no-placement --mode inline --engine-spin-us 0, and --spin-us 50,
# which was the default then and is now only where engines have CPUs of their
# own) on 1, 2 and 4
# CPUs (taskset) and on all this process may use, with one job (zoltcard bench:
# nine 2 MiB SM4-CTR jobs against OpenSSL's SM4-CTR in the same process, and a
# 16-byte command's latency) and with 8 jobs at once (concurrent_jobs). Every
# round runs each (CPUs, setting) once, in a new order, so a busy machine
# weighs on each alike; a ratio is taken within its round. Prints a Markdown
# table: median [quartiles] of the rounds.
import os, random, re, statistics, subprocess, sys, tempfile

build, rounds = sys.argv[1], int(sys.argv[2])
sim = os.path.join(build, "bin", "zolt-cardsim")
work = tempfile.mkdtemp(prefix="cardsim_bench.")
keys = ["--keys", os.path.join(work, "keystore"), "--empty-keys-ok", "--record", "0"]
BEFORE = ["--no-placement", "--mode", "inline", "--engine-spin-us", "0", "--spin-us", "50"]

allowed = sorted(os.sched_getaffinity(0))
cpu_sets = {"1 CPU": allowed[-1:], "2 CPUs": allowed[-2:], "4 CPUs": allowed[-4:], "all %d CPUs" % len(allowed): allowed}
cpu_sets = {k: v for k, v in cpu_sets.items() if len(v) == int(k.split()[-2]) or k.startswith("all")}

def settings_for(cpus):
    s = {"defaults": [], "before": BEFORE}
    if len(cpus) > 1:  # asked for: the program and the FUSE threads on one CPU, the engines on the others
        s["--fuse-cpus %d" % cpus[0]] = ["--fuse-cpus", str(cpus[0])]
    if len(cpus) == len(allowed):
        s["--mode inline"] = ["--mode", "inline"]
    return s

def run(cpus, options, program):
    argv = ["taskset", "-c", ",".join(map(str, cpus)), sim, "run"] + keys + options + ["--"] + program
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout

def one_job(cpus, options):
    out = run(cpus, options, [os.path.join(build, "bin", "zoltcard"), "bench", "--count", "200", "--rounds", "5"])
    return {"one job / OpenSSL": float(re.search(r"card / OpenSSL\s+([0-9.]+)", out).group(1)),
            "16-byte command, us": float(re.search(r"median ([0-9.]+) us", out).group(1))}

def eight_jobs(cpus, options):
    out = run(cpus, options, [os.path.join(build, "bench", "cardsim", "concurrent_jobs"), "8", "2"])
    return {"8 jobs, MiB/s": float(re.search(r"([0-9.]+) MiB/s", out).group(1))}

cases = [(c, s) for c in cpu_sets for s in settings_for(cpu_sets[c])]
figures = {c: {} for c in cases}
rng = random.Random(1)
load_before = open("/proc/loadavg").read().split()[0]
for r in range(rounds):
    order = cases[:]
    rng.shuffle(order)
    for c in order:
        options = settings_for(cpu_sets[c[0]])[c[1]]
        for f in (one_job(cpu_sets[c[0]], options), eight_jobs(cpu_sets[c[0]], options)):
            for k, v in f.items():
                figures[c].setdefault(k, []).append(v)
    print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)

def spread(v, digits=3):
    v = sorted(v)
    q = statistics.quantiles(v, n=4) if len(v) > 1 else [v[0]] * 3
    return "%.*f [%.*f .. %.*f]" % (digits, statistics.median(v), digits, q[0], digits, q[2])

MEASURES = ("one job / OpenSSL", "8 jobs, MiB/s", "16-byte command, us")
print("%d rounds; median [quartiles] over the rounds; \"/ before\": the ratio within each round" % rounds)
print("(for the latency, below 1 is faster); load average %s at the start, %s at the end" %
      (load_before, open("/proc/loadavg").read().split()[0]))
print()
print("| CPUs | settings | " + " | ".join(MEASURES) + " | " + " | ".join(m.split(",")[0] + " / before" for m in MEASURES) + " |")
print("|---" * (2 + 2 * len(MEASURES)) + "|")
for c in cases:
    f, b = figures[c], figures[(c[0], "before")]
    cells = [spread(f[m], 1 if m.endswith("us") or m.endswith("MiB/s") else 3) for m in MEASURES]
    if c[1] == "before":
        cells += ["", "", ""]
    else:
        cells += [spread([x / y for x, y in zip(f[m], b[m])]) for m in MEASURES]
    print("| %s | %s | %s |" % (c[0], c[1], " | ".join(cells)))
whole = [c for c in cases if c[0].startswith("all")]
d, i = figures[whole[0]], figures[(whole[0][0], "--mode inline")]
print()
print("16-byte command, defaults / --mode inline, all CPUs: %s" %
      spread([x / y for x, y in zip(d["16-byte command, us"], i["16-byte command, us"])]))
