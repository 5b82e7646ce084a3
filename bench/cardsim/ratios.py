# The driver of run.sh: runs every (setting, service time) once a round, in a
# new order each round, and prints median, quartiles and extremes.
import json, os, random, re, resource, statistics, subprocess, sys, tempfile, time

build, rounds = sys.argv[1], int(sys.argv[2])
sim = os.path.join(build, "bin", "zolt-cardsim")
work = tempfile.mkdtemp(prefix="cardsim_bench.")
keys = ["--keys", os.path.join(work, "keystore"), "--empty-keys-ok", "--record", "0"]
settings = {"defaults": [], "before": ["--no-placement", "--mode", "inline", "--engine-spin-us", "0"],
            "no spin": ["--engine-spin-us", "0"]}
services = {"service 20 us (default)": [], "service 0": ["--service-us", "0"]}

def timed(argv):
    """Runs argv; its output, the CPU seconds it and its children took, the wall seconds."""
    before, start = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    after, wall = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic() - start
    return out, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall

def zoltcard(options):
    out, cpu, wall = timed([sim, "run"] + keys + options + ["--", os.path.join(build, "bin", "zoltcard"), "bench",
                                                       "--count", "200", "--rounds", "9"])
    ratio = float(re.search(r"card / OpenSSL\s+([0-9.]+)", out).group(1))
    card = float(re.search(r"card \(zolt_pcie_cmd_run_ctr\)\s+([0-9.]+)", out).group(1))
    latency = float(re.search(r"median ([0-9.]+) us", out).group(1))
    return {"zoltcard ratio": ratio, "latency us": latency, "card MiB/s": card, "CPU s": cpu, "CPUs busy": cpu / wall}

def provider(options):
    out_json = os.path.join(work, "provider.json")
    timed([sim, "run"] + keys + options + ["--", os.path.join(build, "bench", "provider", "provider_bench"),
                   "--benchmark_filter=(BM_Provider|BM_DefaultProvider)/2097152", "--benchmark_repetitions=3",
                   "--benchmark_enable_random_interleaving=true", "--benchmark_out=" + out_json,
                   "--benchmark_out_format=json"])
    runs = {}
    for b in json.load(open(out_json))["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"].split("/")[0], []).append(b["bytes_per_second"])
    r = [p / d for p, d in zip(runs["BM_Provider"], runs["BM_DefaultProvider"])]
    return {"provider ratio": statistics.median(r)}

cpus = sorted(os.sched_getaffinity(0))
four = "%d-%d" % (cpus[0], cpus[3]) if len(cpus) >= 5 and cpus[3] == cpus[0] + 3 else None
together = {"before": settings["before"], "defaults": []}
if four:
    together["FUSE and program on 4 CPUs"] = ["--fuse-cpus", four]

def jobs_at_once(options):
    out, _, _ = timed([sim, "run"] + keys + options + ["--", os.path.join(build, "bench", "cardsim", "concurrent_jobs"),
                                                     "4", "2"])
    return float(re.search(r"([0-9.]+) MiB/s", out).group(1))

cases = [(s, v) for s in settings for v in services]
figures = {c: {} for c in cases}
at_once = {t: [] for t in together}
rng = random.Random(1)
for r in range(rounds):
    order = cases[:]
    rng.shuffle(order)
    for c in order:
        opts = settings[c[0]] + services[c[1]]
        for f in (zoltcard(opts), provider(opts)):
            for k, v in f.items():
                figures[c].setdefault(k, []).append(v)
    for t in rng.sample(list(together), len(together)):
        at_once[t].append(jobs_at_once(together[t]))
    print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)

def spread(v):
    v = sorted(v)
    q = statistics.quantiles(v, n=4) if len(v) > 1 else [v[0]] * 3
    return "%.3f [%.3f .. %.3f] (%.3f .. %.3f)" % (statistics.median(v), q[0], q[2], v[0], v[-1])

print("%d rounds; median [quartiles] (extremes) of the runs; a run's ratio is the median of its own rounds" % rounds)
for c in cases:
    f = figures[c]
    print("== %s, %s" % c)
    print("  zoltcard bench, card / OpenSSL              %s" % spread(f["zoltcard ratio"]))
    print("  provider / default provider, 2 MiB updates  %s" % spread(f["provider ratio"]))
    print("  card MiB/s (zoltcard bench)                 %s" % spread(f["card MiB/s"]))
    print("  CMD_RANDOM_GEN latency, us                  %s" % spread(f["latency us"]))
    print("  CPU seconds of one zoltcard bench run       %s" % spread(f["CPU s"]))
    print("  CPUs busy meanwhile (CPU s / wall s)        %s" % spread(f["CPUs busy"]))
print("== four 2 MiB jobs at once on one node, service 20 us, total MiB/s")
for t, v in at_once.items():
    print("  %-42s %s" % (t, spread(v)))
for t, v in at_once.items():
    if t != "before":
        r = [a / b for a, b in zip(v, at_once["before"])]
        print("  %-42s %s" % (t + " / before", spread(r)))
_, idle, _ = timed([sim, "run"] + keys + ["--", "sleep", "2"])
print("CPU seconds of zolt-cardsim run -- sleep 2 (an idle card, engines asleep): %.3f" % idle)
for c in cases:
    if c[0] == "defaults":
        for goal, key, target in (("zoltcard bench card / OpenSSL", "zoltcard ratio", 0.6),
                                  ("provider / default provider", "provider ratio", 0.5)):
            m = statistics.median(figures[c][key])
            print("goal %s >= %.1f, %s: %.3f, %s" % (goal, target, c[1], m, "met" if m >= target else "NOT met"))
