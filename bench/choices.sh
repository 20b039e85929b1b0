#!/bin/bash
# The choices behind durable writes, measured: the tool as it is (a split's
# members completed in groups of 32, write-back started as each is written),
# the same with groups of one (each member synced and renamed in turn, as a
# plain per-file sync would do it), and without the write-back hint; each
# against the durable floor of the same work, all in one loop so that a
# drift of the machine touches each alike, each after a sync of everything.
#
# usage: bench/choices.sh [ROUNDS]      (default 15; BENCH_DIR sets the scratch folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-15}
work=${BENCH_DIR:-/tmp/quorvane-choices}

declare -A flags=([as-is]="" [group-of-1]="-DQUORVANE_OUTPUT_GROUP=1" [no-writeback]="-DQUORVANE_NO_WRITEBACK")
for variant in as-is group-of-1 no-writeback; do
  cmake -S "$root" -B "$root/build-choice-$variant" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="${flags[$variant]}" >/dev/null
  cmake --build "$root/build-choice-$variant" -j"$(nproc)" >/dev/null
done

rm -rf "$work" && mkdir -p "$work"/{corpus,split,cp,out}
dpkg -L fonts-dejavu-core fonts-liberation2 fonts-noto-core | grep -E '\.ttf$' | while read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] && cp "$f" "$work/corpus/"
done
"$root/build-choice-as-is/quorvane" "$work/split/all.ttc" "$work"/corpus/*.ttf >/dev/null
cd "$work"
echo "corpus: $(ls corpus | wc -l) fonts, $(du -sm corpus | cut -f1) MB; $rounds rounds"

/usr/bin/python3 - "$rounds" "$root" <<'PY'
import statistics, subprocess, sys, time
rounds, root = int(sys.argv[1]), sys.argv[2]
tools = {v: f"{root}/build-choice-{v}/quorvane" for v in ("as-is", "group-of-1", "no-writeback")}
cases = {
    "break-new": ("rm -f split/all[0-9]*.ttf; {tool} split/all.ttc",
                  "rm -f cp/*.ttf; cp corpus/*.ttf cp/ && sync cp/* cp"),
    "break-replacing": ("{tool} split/all.ttc", "cp corpus/*.ttf cp/ && sync cp/* cp"),
    "make-new": ("rm -f out/new.ttc; {tool} out/new.ttc corpus/*.ttf",
                 "rm -f out/new.cat; cat corpus/*.ttf > out/T && sync out/T && mv out/T out/new.cat && sync out"),
}
def once(command):
    # Every command starts with nothing left to write back from the one
    # before it, which would otherwise slow whichever syncs next.
    subprocess.run("sync", check=True)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
print("case\tfloor ms\t" + "\t".join(f"{v} ms (ratio)" for v in tools))
for name, (tool_cmd, floor_cmd) in cases.items():
    times = {v: [] for v in tools}
    floors = []
    for command in [floor_cmd] + [tool_cmd.format(tool=t) for t in tools.values()]:
        once(command)  # warm-up
    for _ in range(rounds):
        floors.append(once(floor_cmd))
        for v, t in tools.items():
            times[v].append(once(tool_cmd.format(tool=t)))
    floor = statistics.median(floors)
    cells = [f"{statistics.median(times[v]) * 1000:.1f} ({statistics.median(times[v]) / floor:.2f})" for v in tools]
    print(f"{name}\t{floor * 1000:.1f}\t" + "\t".join(cells))
PY
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(df -T "$work" | tail -1 | awk '{print $2}') file system; $(date -u +%Y-%m-%d)"
