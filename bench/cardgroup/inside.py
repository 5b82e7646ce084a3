# Run by group.py as the program of zolt-cardsim run: runs zoltcard bench -d all
# and the provider's BM_Jobs benchmarks, and after each prints the CPU time the
# emulator's daemon used over the wall time, by the CPUs its threads may use.
#   inside.py BUILD ZOLTCARD-ROUNDS
import json, os, subprocess, sys, tempfile, time

build, rounds = sys.argv[1], sys.argv[2]
tick = os.sysconf("SC_CLK_TCK")

def daemon():
    # run's launcher is our parent; the daemon is its sibling with the most threads.
    grand = int(open("/proc/%d/stat" % os.getppid()).read().rsplit(")", 1)[1].split()[1])
    best = (0, None)
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            st = open("/proc/%s/stat" % p).read().rsplit(")", 1)[1].split()
            if int(st[1]) == grand and open("/proc/%s/comm" % p).read().strip() == "zolt-cardsim":
                best = max(best, (int(st[17]), int(p)))
        except OSError:
            pass
    return best[1]

def threads(pid):
    out = {}
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            st = open("/proc/%d/task/%s/stat" % (pid, t)).read().rsplit(")", 1)[1].split()
            cpus = [l.split()[1] for l in open("/proc/%d/task/%s/status" % (pid, t)) if l.startswith("Cpus_allowed_list")][0]
            out[t] = (cpus, (int(st[11]) + int(st[12])) / tick)
        except OSError:
            pass
    return out

def measured(name, argv):
    pid = daemon()
    before, t = threads(pid), time.monotonic()
    r0 = os.times()
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    wall, r1, after = time.monotonic() - t, os.times(), threads(pid)
    by = {}
    for k, (cpus, s) in after.items():
        by[cpus] = by.get(cpus, 0.0) + s - before.get(k, (cpus, 0.0))[1]
    prog = (r1.children_user + r1.children_system - r0.children_user - r0.children_system) / wall
    print(json.dumps({"part": name, "wall": wall, "program_cpus": prog,
                      "emulator_cpus": {k: v / wall for k, v in by.items()}, "out": out}))

ctl = lambda *w: subprocess.run([os.path.join(build, "bin", "zolt-cardsim"), "ctl", *w], check=True,
                                capture_output=True, text=True).stdout.splitlines()
print(" ".join(l.split()[1] + " " + l.split()[3] for l in ctl("cards")) + ", " +
      " ".join(l.split(None, 1)[1] for l in ctl("settings", "node=zolt_pci0")
               if l.split()[1] in ("mode", "engine_spin_us", "fuse_cpus")))
measured("zoltcard", [os.path.join(build, "bin", "zoltcard"), "bench", "-d", "all", "-r", rounds, "-n", "10"])
with tempfile.NamedTemporaryFile(suffix=".json") as f:
    measured("provider", [os.path.join(build, "bench", "provider", "provider_bench"), "--benchmark_filter=BM_Jobs",
                          "--benchmark_out=" + f.name, "--benchmark_out_format=json"])
    print(json.dumps({"part": "provider_json", "out": json.load(open(f.name))["benchmarks"]}))
