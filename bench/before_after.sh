#!/bin/bash
# Before and after in one loop: an earlier build of the tool and this one
# (without syncs, as the earlier one wrote, and durable, as it now runs by
# default), each case's floor with and without syncs, every command in
# turn in every round, so that a drift of the machine touches each alike,
# and each after a sync of everything, so that none pays for the write-back
# that the one before it left.
#
# usage: bench/before_after.sh EARLIER_QUORVANE [ROUNDS]   (default 21; BENCH_DIR sets the scratch folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
earlier=$(realpath "$1")
rounds=${2:-21}
work=${BENCH_DIR:-/tmp/quorvane-before-after}

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" >/dev/null
now=$root/build-bench/quorvane

rm -rf "$work" && mkdir -p "$work"/{corpus,split,cp,out,durable}
dpkg -L fonts-dejavu-core fonts-liberation2 fonts-noto-core | grep -E '\.ttf$' | while read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] && cp "$f" "$work/corpus/"
done
/usr/bin/python3 "$root/bench/gen_fonts.py" small 10000 "$work/small"
"$now" --no-sync "$work/split/all.ttc" "$work"/corpus/*.ttf >/dev/null
cd "$work"
echo "corpus: $(ls corpus | wc -l) fonts, $(du -sm corpus | cut -f1) MB; 10,000 small fonts; $rounds rounds"

/usr/bin/python3 - "$rounds" "$earlier" "$now" <<'PY'
import statistics, subprocess, sys, time
rounds, earlier, now = int(sys.argv[1]), sys.argv[2], sys.argv[3]
sync_cat = "cat {inputs} > durable/T && sync durable/T && mv durable/T durable/cat && sync durable"
sync_cp = "cp corpus/*.ttf durable/ && sync durable/*.ttf durable"
cases = {
    # name: (tool arguments, the floor, the durable floor, a command run before each)
    "make-new": ("out/new.ttc corpus/*.ttf", "cat corpus/*.ttf > out/new.cat",
                 sync_cat.format(inputs="corpus/*.ttf"), "rm -f out/new.ttc out/new.cat"),
    "make-corpus": ("out/c.ttc corpus/*.ttf", "cat corpus/*.ttf > out/cat",
                    sync_cat.format(inputs="corpus/*.ttf"), ""),
    "break-new": ("split/all.ttc", "cp corpus/*.ttf cp/", sync_cp,
                  "rm -f split/all[0-9]*.ttf cp/*.ttf durable/*.ttf"),
    "break-corpus": ("split/all.ttc", "cp corpus/*.ttf cp/", sync_cp, ""),
    "make-10000-small": ("out/s.ttc small/*.ttf", "cat small/*.ttf > out/cat",
                         sync_cat.format(inputs="small/*.ttf"), ""),
}
def once(command, before):
    if before:
        subprocess.run(before, shell=True, check=True)
    # Every command starts with nothing left to write back from the one
    # before it, which would otherwise slow whichever syncs next.
    subprocess.run("sync", check=True)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
print("case\tfloor\tearlier\tnow --no-sync\tdurable floor\tnow (durable)\t(ms, and ratios to the floor of the same kind)")
for name, (args, floor, durable_floor, before) in cases.items():
    commands = {"floor": floor, "earlier": f"{earlier} {args}", "nosync": f"{now} --no-sync {args}",
                "durable floor": durable_floor, "durable": f"{now} {args}"}
    times = {k: [] for k in commands}
    for k, c in commands.items():
        once(c, before)
    for _ in range(rounds):
        for k, c in commands.items():
            times[k].append(once(c, before))
    m = {k: statistics.median(v) * 1000 for k, v in times.items()}
    print(f"{name}\t{m['floor']:.1f}\t{m['earlier']:.1f} ({m['earlier'] / m['floor']:.2f})\t"
          f"{m['nosync']:.1f} ({m['nosync'] / m['floor']:.2f})\t{m['durable floor']:.1f}\t"
          f"{m['durable']:.1f} ({m['durable'] / m['durable floor']:.2f})")
PY
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(df -T "$work" | tail -1 | awk '{print $2}') file system; $(date -u +%Y-%m-%d)"
