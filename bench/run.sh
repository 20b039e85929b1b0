#!/bin/bash
# Benchmark: each mode of quorvane against the cost of copying the same bytes
# (cat of the inputs into one file, cp of the fonts into a folder), on the
# same machine in the same run. Prints median wall time, the ratio to the
# floor, and the tool's peak resident memory per case.
#
# usage: bench/run.sh [RUNS]      (RUNS per command, default 10; BENCH_DIR sets the scratch folder,
#                                 BENCH_TOOL the tool measured instead of a fresh build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
work=${BENCH_DIR:-/tmp/quorvane-bench}

packages=(cmake g++ libxxhash-dev time python3 strace fonts-dejavu-core fonts-liberation2 fonts-noto-core
  fonts-noto-cjk)
missing=()
for package in "${packages[@]}"; do dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package"); done
if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" = 0 ] || { echo "missing packages: ${missing[*]}" >&2; exit 1; }
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# BENCH_TOOL measures another build of the tool (an earlier one, for a
# comparison) in the same cases.
if [ -n "${BENCH_TOOL:-}" ]; then
  tool=$(realpath "$BENCH_TOOL")
else
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" -j"$(nproc)" >/dev/null
  tool=$root/build-bench/quorvane
fi

# installed PATTERN PACKAGE...: exactly the files that the packages install
# (their file lists), not whatever else lies in the same folders.
installed() {
  local pattern=$1
  shift
  dpkg -L "$@" | grep -E "$pattern" | LC_ALL=C sort | while read -r file; do
    [ -f "$file" ] && [ ! -L "$file" ] && echo "$file"
  done
}

echo "preparing $work"
rm -rf "$work"
mkdir -p "$work"/{corpus,x16,split,cp,out,cjk,super}
installed '\.ttf$' fonts-dejavu-core fonts-liberation2 fonts-noto-core | xargs cp -t "$work/corpus/"
for k in $(seq -w 1 16); do
  for f in "$work"/corpus/*.ttf; do cp "$f" "$work/x16/$k-$(basename "$f")"; done
done
/usr/bin/python3 "$root/bench/gen_fonts.py" small 10000 "$work/small"
/usr/bin/python3 "$root/bench/gen_fonts.py" family "$work/family"
/usr/bin/python3 "$root/bench/gen_fonts.py" alike 65535 2 "$work/alike"
/usr/bin/python3 "$root/bench/gen_fonts.py" alike 65535 10 "$work/alike10"
/usr/bin/python3 "$root/bench/gen_fonts.py" many 65535 40 "$work/many"
"$tool" "$work/split/all.ttc" "$work"/corpus/*.ttf >/dev/null
# The members of every installed CJK collection (fonts with CFF outlines),
# for a super collection of them all.
for collection in $(installed '\.ttc$' fonts-noto-cjk fonts-noto-cjk-extra 2>/dev/null); do
  name=$(basename "$collection" .ttc)
  cp "$collection" "$work/cjk/$name.ttc"
  (cd "$work/cjk" && "$tool" "$name.ttc" >/dev/null && rm "$name.ttc")
done
cd "$work"

results=$work/results.tsv
: >"$results"
# case name, tool command, floor command, tool arguments for the memory run.
# The tool and its floor run in turn, RUNS times each after one warm-up of
# each, so that a drift of the machine touches both alike; the median and
# the range of the ratios are reported.
bench_case() {
  local name=$1 tool_cmd=$2 floor_cmd=$3
  shift 3
  /usr/bin/time -f %M -o "$work/$name.rss" "$tool" "$@" >/dev/null
  /usr/bin/python3 - "$runs" "$tool_cmd" "$floor_cmd" "$(cat "$work/$name.rss")" "$name" >>"$results" <<'PY'
import statistics, subprocess, sys, time
runs, tool_cmd, floor_cmd, rss, name = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
def once(command):
    # Every command starts with nothing left to write back from the one
    # before it, which would otherwise slow whichever syncs next.
    subprocess.run("sync", check=True)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
once(tool_cmd), once(floor_cmd)
tools, floors = [], []
for _ in range(runs):
    tools.append(once(tool_cmd))
    floors.append(once(floor_cmd))
ratios = sorted(t / f for t, f in zip(tools, floors))
tool, floor = statistics.median(tools), statistics.median(floors)
print(f"{name}\t{tool * 1000:.1f}\t{floor * 1000:.1f}\t{tool / floor:.2f}\t"
      f"{ratios[0]:.2f}-{ratios[-1]:.2f}\t{int(rss) / 1024:.1f}")
PY
  tail -1 "$results"
}

# The rows without syncs measure the tool with --no-sync (where it has the
# option) against cat and cp, which sync nothing either; the durable rows
# measure the tool as it runs by default against the same copy followed by
# the syncs that make it durable (coreutils' sync FILE... syncs each file,
# and a folder's entries when given the folder).
nosync=""
"$tool" --version 2>/dev/null | grep -q '^quorvane ' && nosync=--no-sync
tool_fast="$tool $nosync"

count=$(ls corpus | wc -l)
size=$(du -sm corpus | cut -f1)
echo "corpus: $count fonts, $size MB"
echo -e "case\ttool ms\tfloor ms\tratio\tratio range\tpeak RSS MiB"

if [ -n "$nosync" ]; then
  mkdir -p durable/split durable/cp
  cp split/all.ttc durable/split/all.ttc
  bench_case durable-make-new "rm -f durable/new.ttc; $tool durable/new.ttc corpus/*.ttf" \
    "rm -f durable/new.cat; cat corpus/*.ttf > durable/T && sync durable/T && mv durable/T durable/new.cat && sync durable" \
    durable/c.ttc corpus/*.ttf
  bench_case durable-make-corpus "$tool durable/c.ttc corpus/*.ttf" \
    "cat corpus/*.ttf > durable/T && sync durable/T && mv durable/T durable/cat && sync durable" \
    durable/c.ttc corpus/*.ttf
  bench_case durable-break-new "rm -f durable/split/all[0-9]*.ttf; $tool durable/split/all.ttc" \
    "rm -f durable/cp/*.ttf; cp corpus/*.ttf durable/cp/ && sync durable/cp/* durable/cp" \
    durable/split/all.ttc
  bench_case durable-break-corpus "$tool durable/split/all.ttc" \
    "cp corpus/*.ttf durable/cp/ && sync durable/cp/* durable/cp" durable/split/all.ttc
  # The same, against copies that replace the old files as the tool does:
  # written beside them, then renamed over them.
  bench_case durable-break-corpus-rename "$tool durable/split/all.ttc" \
    "rm -rf durable/cp/T && mkdir durable/cp/T && cp corpus/*.ttf durable/cp/T/ && sync durable/cp/T/* && mv -f durable/cp/T/* durable/cp/ && sync durable/cp" \
    durable/split/all.ttc
fi
bench_case make-new "rm -f out/new.ttc; $tool_fast out/new.ttc corpus/*.ttf" \
  "rm -f out/new.cat; cat corpus/*.ttf > out/new.cat" out/c.ttc corpus/*.ttf
bench_case make-corpus "$tool_fast out/c.ttc corpus/*.ttf" "cat corpus/*.ttf > out/cat" out/c.ttc corpus/*.ttf
# `cat` truncates the old file and writes it again, which a crash midway
# leaves half written; these floors replace it as the tool does, by a
# rename over it.
bench_case make-corpus-rename "$tool_fast out/c.ttc corpus/*.ttf" "cat corpus/*.ttf > out/T && mv out/T out/cat" \
  out/c.ttc corpus/*.ttf
bench_case break-new "rm -f split/all[0-9]*.ttf; $tool_fast split/all.ttc" "rm -f cp/*.ttf; cp corpus/*.ttf cp/" \
  split/all.ttc
bench_case break-corpus "$tool_fast split/all.ttc" "cp corpus/*.ttf cp/" split/all.ttc
bench_case break-corpus-rename "$tool_fast split/all.ttc" \
  "rm -rf cp/T && mkdir cp/T && cp corpus/*.ttf cp/T/ && mv -f cp/T/* cp/" split/all.ttc
x4=(x16/0[1-4]-*.ttf)
bench_case make-4x "$tool_fast out/c4.ttc ${x4[*]}" "cat ${x4[*]} > out/cat" out/c4.ttc "${x4[@]}"
bench_case make-16x "$tool_fast out/c16.ttc x16/*.ttf" "cat x16/*.ttf > out/cat" out/c16.ttc x16/*.ttf
bench_case make-10000-small "$tool_fast out/s.ttc small/*.ttf" "cat small/*.ttf > out/cat" out/s.ttc small/*.ttf
bench_case make-family-10MB-glyf "$tool_fast out/f.ttc family/*.ttf" "cat family/*.ttf > out/cat" out/f.ttc family/*.ttf
bench_case make-alike-65535 "$tool_fast out/a.ttc alike/*.ttf" "cat alike/*.ttf > out/cat" out/a.ttc alike/*.ttf
bench_case make-40x65535-records "$tool_fast out/m.ttc many/*.ttf" "cat many/*.ttf > out/cat" out/m.ttc many/*.ttf
bench_case make-10x65535-one-key "$tool_fast out/k.ttc alike10/*.ttf" "cat alike10/*.ttf > out/cat" out/k.ttc \
  alike10/*.ttf
# (A tool without .otc collections refuses the super collection: not measured.)
if [ -n "$(ls cjk)" ] && "$tool" out/probe.otc cjk/"$(ls cjk | head -1)" >/dev/null 2>&1; then
  bench_case make-cjk-super-otc "$tool_fast out/super.otc cjk/*.[ot]tf" "cat cjk/*.[ot]tf > out/cat" out/super.otc cjk/*.[ot]tf
  echo "super collection: $(ls cjk | wc -l) fonts, $(du -cm cjk/*.[ot]tf | tail -1 | cut -f1) MB in," \
    "$(du -m out/super.otc | cut -f1) MB out"
fi
per_record() {  # per_record CASE RECORDS
  awk -v kib="$(cat "$work/$1.rss")" -v n="$2" 'BEGIN { printf "%.1f", kib * 1024 / n }'
}
echo "memory per table record at the peak: $(per_record make-40x65535-records $((40 * 65535))) bytes with" \
  "distinct keys (40 x 65,535 records), $(per_record make-10x65535-one-key $((10 * 65535))) bytes with one" \
  "key and different bytes (10 x 65,535)"
# The system calls of a run, per file (counted by strace, the same on
# every run), so that a change in them shows as a number, not as noise.
calls_per_file() {  # calls_per_file NAME FILES COMMAND...
  local name=$1 files=$2
  shift 2
  strace -c -f -o "$work/strace.txt" "$@" >/dev/null
  awk -v name="$name" -v n="$files" '
    $NF ~ /^(pread64|openat|newfstatat|copy_file_range|write|pwrite64)$/ { calls[$NF] = $4 }
    END { printf "%s (per file of %d):", name, n
          split("pread64 openat newfstatat copy_file_range write pwrite64", order, " ")
          for (i = 1; i <= 6; i++) printf " %s %.2f", order[i], calls[order[i]] / n
          print "" }' "$work/strace.txt"
}
if command -v strace >/dev/null; then
  echo "system calls (strace -c), with --no-sync where the row has it:"
  calls_per_file make-corpus "$count" "$tool" $nosync out/c.ttc corpus/*.ttf
  calls_per_file break-corpus-replacing "$count" "$tool" $nosync split/all.ttc
  calls_per_file make-10000-small 10000 "$tool" $nosync out/s.ttc small/*.ttf
else
  echo "system calls: strace not installed"
fi
/usr/bin/python3 - "$results" <<'PY'
import sys
rows = {line.split("\t")[0]: float(line.split("\t")[1]) for line in open(sys.argv[1])}
print(f"growth: 4x corpus in {rows['make-4x'] / rows['make-corpus']:.1f}x the time of 1x, "
      f"16x in {rows['make-16x'] / rows['make-corpus']:.1f}x")
PY
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(df -T "$work" | tail -1 | awk '{print $2}') file system; $(date -u +%Y-%m-%d)"
