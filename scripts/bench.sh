#!/usr/bin/env bash
# The performance table of the README, side by side in one run, with the
# ratios the goals are stated in (absolute figures vary between machines):
#  1. the module on 32 MiB of plain prose and of the escape mix, each beside
#     its floor (Google Benchmark, bench/decode_bench.cpp: Floor and Module);
#  2. en4 text and en4 html on 32 MiB of prose against iconv -f CP437 -t UTF-8
#     over the same characters, as whole processes (best of REPS runs);
#  3. every mode of en4 on the same 32 MiB against the floor as a whole
#     process: bench/en4_floor (bench/floor_process.cpp) opens the file as
#     en4 does and takes every byte through the module's stream with the
#     buffer the mode reads with (64 KiB for the views, the module's default
#     for the trace), one SOCharOut each to a routine that counts it;
#     then the office views (odt, fodt) against html on the same 32 MiB;
#  4. how soon en4 text gives its first line of 256 MiB documents;
#  5. peak memory (GNU time %M) of every mode at 1, 8, 64 and 256 MiB and on
#     the two hostile inputs;
#  6. batch conversion of 20,000 small documents, en4 text -o OUT -j 1 and
#     -j 4, against cp -r of the folder and four cp -r at once, and against
#     those followed by the conversion alone of the same files held in
#     memory (bench/convert_tree); the Dask batch on 2 workers, of a local
#     cluster it starts and of a running one, against en4 -j 2;
#  7. en4 identify of 1 GiB against openssl dgst -sha256 of the same file;
#  8. with INSTR=1 (valgrind), the instructions of every mode on 4 MiB of
#     prose (callgrind counts them the same on a loaded machine).
# Each row's pair runs in turns in one loop, so that a change in the
# machine's load falls on both. It takes a few minutes and about 2.5 GB of
# disk under build-bench; CTest and scripts/test.sh never run it.
#
#   scripts/bench.sh            # REPS=5 JOBS=<nproc> by default
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
if ! [ -x /usr/bin/time ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time >&2
fi

reps="${REPS:-5}"
jobs="${JOBS:-$(nproc)}"
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DEN4_BUILD_TESTS=OFF -DEN4_BUILD_FUZZ=OFF >&2
cmake --build "$build" -j "$jobs" --target en4 enable4 enable4-office enable4_core en4_bench en4_floor make_document convert_tree >&2
en4="$build/out/en4"
make_document="$build/bench/make_document"
work="$build/bench-work"
rm -rf "$work"
mkdir -p "$work"
bg_pids=""  # the Dask row's scheduler and workers, while they run
trap 'kill $bg_pids 2>/dev/null; rm -rf "$work"' EXIT

# now: nanoseconds. seconds NS: NS as seconds.
now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
# keep VAR NS: VAR becomes NS when it is empty or larger.
keep() { local -n kept="$1"; if [ -z "$kept" ] || [ "$2" -lt "$kept" ]; then kept=$2; fi; }

# best N CMD...: the shortest wall time of N runs, in seconds; output dropped.
best() {
  local n="$1"; shift
  local shortest=""
  for ((i = 0; i < n; i++)); do
    local t0 t1
    t0=$(now); "$@" >/dev/null; t1=$(now)
    keep shortest $((t1 - t0))
  done
  seconds "$shortest"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

quota=""
if [ -r /sys/fs/cgroup/cpu.max ]; then quota=" (cgroup cpu.max: $(cat /sys/fs/cgroup/cpu.max))"; fi
echo "# enable4 performance: $(nproc) cores reported$quota, load average $(cut -d' ' -f1-3 /proc/loadavg)"
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "# $("$compiler" --version | head -1), Release build in $build"
echo "# $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores"
echo

# 1. The module against its floor, both through the same counting routines.
echo "## Module against the floor (32 MiB, Google Benchmark, median of $reps)"
"$build/bench/en4_bench" --benchmark_filter='^(Floor|Module)/' --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json --benchmark_out_format=json \
  --benchmark_out="$work/module.json" >/dev/null
python3 - "$work/module.json" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
times, labels = {}, {}
for r in runs:
    if r.get("run_type") == "iteration":
        times.setdefault(r["run_name"], []).append(r["real_time"])
        labels[r["run_name"]] = r.get("label", "")
median = {name: (sorted(t)[len(t) // 2], labels[name]) for name, t in times.items()}
print("| document | floor ms | module ms | module / floor | goal |")
print("|---|---|---|---|---|")
for kind, goal in (("0", 1.3), ("1", 2.0)):
    floor, label = median["Floor/" + kind]
    module, _ = median["Module/" + kind]
    r = module / floor
    print(f"| {label} | {floor:.1f} | {module:.1f} | {r:.2f}x | <= {goal}x {'met' if r <= goal else 'NOT met'} |")
EOF
echo

# 2. Whole processes on 32 MiB of prose. Plain prose is printable ASCII, so
# what en4 text writes is the document's characters; iconv reads those.
"$make_document" plain 32 "$work/prose32.ewp"
"$en4" text "$work/prose32.ewp" >"$work/prose32.txt"
# The three take turns, so that a change in the machine's load between
# runs falls on all of them alike.
iconv_ns="" text_ns="" html_ns=""
for ((i = 0; i < reps; i++)); do
  t0=$(now); iconv -f CP437 -t UTF-8 "$work/prose32.txt" >/dev/null; t1=$(now); keep iconv_ns $((t1 - t0))
  t0=$(now); "$en4" text "$work/prose32.ewp" >/dev/null; t1=$(now); keep text_ns $((t1 - t0))
  t0=$(now); "$en4" html "$work/prose32.ewp" >/dev/null; t1=$(now); keep html_ns $((t1 - t0))
done
iconv_s=$(seconds "$iconv_ns") text_s=$(seconds "$text_ns") html_s=$(seconds "$html_ns")
echo "## Whole processes, 32 MiB of prose (best of $reps)"
echo "| command | seconds | ratio to iconv | goal |"
echo "|---|---|---|---|"
echo "| iconv -f CP437 -t UTF-8 (the same characters) | $iconv_s | 1.00x | |"
r=$(ratio "$text_s" "$iconv_s"); echo "| en4 text | $text_s | ${r}x | <= 2x $(awk -v r="$r" 'BEGIN{print (r <= 2 ? "met" : "NOT met")}') |"
r=$(ratio "$html_s" "$iconv_s"); echo "| en4 html | $html_s | ${r}x | <= 3x $(awk -v r="$r" 'BEGIN{print (r <= 3 ? "met" : "NOT met")}') |"
echo

# 2b. Chunks against the text view, and what headings and the JSON ranges
# cost: each view with them against the same view with --no-headings (the
# view as it was before both), taking turns.
declare -A on_ns=() off_ns=()
chunks_ns="" text2_ns=""
for ((i = 0; i < reps; i++)); do
  t0=$(now); "$en4" text "$work/prose32.ewp" >/dev/null; t1=$(now); keep text2_ns $((t1 - t0))
  t0=$(now); "$en4" chunks "$work/prose32.ewp" >/dev/null; t1=$(now); keep chunks_ns $((t1 - t0))
  for mode in md html json odt; do
    t0=$(now); "$en4" "$mode" "$work/prose32.ewp" >/dev/null; t1=$(now); keep "on_ns[$mode]" $((t1 - t0))
    t0=$(now); "$en4" "$mode" --no-headings "$work/prose32.ewp" >/dev/null; t1=$(now); keep "off_ns[$mode]" $((t1 - t0))
  done
done
echo "## Chunks, headings and ranges, 32 MiB of prose (best of $reps)"
echo "| command | seconds | against | ratio | goal |"
echo "|---|---|---|---|---|"
chunks_s=$(seconds "$chunks_ns") text2_s=$(seconds "$text2_ns")
r=$(ratio "$chunks_s" "$text2_s")
echo "| en4 chunks | $chunks_s | en4 text $text2_s | ${r}x | <= 1.5x $(awk -v r="$r" 'BEGIN{print (r <= 1.5 ? "met" : "NOT met")}') |"
for mode in md html json odt; do
  on_s=$(seconds "${on_ns[$mode]}") off_s=$(seconds "${off_ns[$mode]}")
  r=$(ratio "$on_s" "$off_s")
  goal=1.05; [ "$mode" = json ] && goal=1.10  # the JSON's ranges too
  echo "| en4 $mode | $on_s | --no-headings $off_s | ${r}x | <= ${goal}x $(awk -v r="$r" -v g="$goal" 'BEGIN{print (r <= g ? "met" : "NOT met")}') |"
done
echo

# 3. Each mode against the floor, whole processes taking turns as above.
modes=("text" "html" "json" "md" "text --layout" "trace")
goals=(1.15 1.3 1.2 1.2 1.3 1.2)
declare -A mode_ns=()
floor_ns="" floor_trace_ns=""
for ((i = 0; i < reps; i++)); do
  t0=$(now); "$build/bench/en4_floor" "$work/prose32.ewp" >/dev/null; t1=$(now); keep floor_ns $((t1 - t0))
  t0=$(now); "$build/bench/en4_floor" --buffer-kb 0 "$work/prose32.ewp" >/dev/null; t1=$(now); keep floor_trace_ns $((t1 - t0))
  for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086  # "text --layout" is two words
    t0=$(now); "$en4" $mode "$work/prose32.ewp" >/dev/null; t1=$(now)
    shortest="${mode_ns[$mode]:-}"; keep shortest $((t1 - t0)); mode_ns[$mode]=$shortest
  done
done
floor_s=$(seconds "$floor_ns") floor_trace_s=$(seconds "$floor_trace_ns")
text_s=$(seconds "${mode_ns[text]}")
echo "## Each mode against the floor, 32 MiB of prose (whole processes, best of $reps)"
echo "| command | seconds | ratio to the floor | ratio to en4 text | goal |"
echo "|---|---|---|---|---|"
echo "| en4_floor: the bytes through the module's stream, one call each, 64 KiB buffer | $floor_s | 1.00x | | |"
echo "| en4_floor --buffer-kb 0: the same with the module's default buffer | $floor_trace_s | 1.00x | | |"
for k in "${!modes[@]}"; do
  mode=${modes[$k]} goal=${goals[$k]} f=$floor_s
  [ "$mode" = trace ] && f=$floor_trace_s
  s=$(seconds "${mode_ns[$mode]}"); r=$(ratio "$s" "$f"); rt=$(ratio "$s" "$text_s")
  # en4 text against the floor; every other view against en4 text, since
  # the module's decoding and the host's character routine, which all of
  # them share, already put en4 text past the floor (docs/performance.md).
  if [ "$mode" = text ]; then
    judged="to the floor: <= ${goal}x $(awk -v r="$r" -v g="$goal" 'BEGIN{print (r <= g ? "met" : "NOT met")}')"
  else
    judged="to en4 text: <= ${goal}x $(awk -v r="$rt" -v g="$goal" 'BEGIN{print (r <= g ? "met" : "NOT met")}')"
  fi
  echo "| en4 $mode | $s | ${r}x | ${rt}x | $judged |"
done
echo "(each mode against the floor with its own buffer: the views read with 64 KiB, the trace with the default)"
echo

# The office views write the same paragraphs as ODF XML, deflated into a
# package for odt (on worker threads while the document is decoded): the
# goals are odt within 2x the time of html, fodt within 1.5x.
declare -A office_ns=()
for ((i = 0; i < reps; i++)); do
  for mode in html odt fodt; do
    t0=$(now); "$en4" "$mode" "$work/prose32.ewp" >/dev/null; t1=$(now)
    shortest="${office_ns[$mode]:-}"; keep shortest $((t1 - t0)); office_ns[$mode]=$shortest
  done
done
html_office_s=$(seconds "${office_ns[html]}")
echo "## The office views against html, 32 MiB of prose (whole processes, best of $reps)"
echo "| command | seconds | ratio to en4 html | peak memory, MiB | goal |"
echo "|---|---|---|---|---|"
for mode in html odt fodt; do
  s=$(seconds "${office_ns[$mode]}"); r=$(ratio "$s" "$html_office_s")
  /usr/bin/time -f %M -o "$work/peak" "$en4" "$mode" "$work/prose32.ewp" >/dev/null
  m=$(awk 'END { printf "%.1f", $1 / 1024 }' "$work/peak")
  goal=""
  [ "$mode" = odt ] && goal="<= 2x $(awk -v r="$r" 'BEGIN{print (r <= 2 ? "met" : "NOT met")}')"
  [ "$mode" = fodt ] && goal="<= 1.5x $(awk -v r="$r" 'BEGIN{print (r <= 1.5 ? "met" : "NOT met")}')"
  echo "| en4 $mode | $s | ${r}x | $m | $goal |"
done
echo

# 4. The first line of a large document: head takes one line and leaves, so
# the pipeline ends when en4 writes after that. Were the output held to the
# end, it would take as long as the whole conversion. The prose has no font
# table, so VwStreamSection first scans its record headers to the end for
# one (the module's rule); the escape mix has its font table first.
for mib in 1 8 64 256; do "$make_document" plain "$mib" "$work/prose$mib.ewp"; done
"$make_document" escapes 256 "$work/mix256.ewp"
echo "## First output, 256 MiB documents"
echo "| document | en4 text FILE \| head -1 | en4 text FILE (whole) |"
echo "|---|---|---|"
for doc in prose256 mix256; do
  first_s=$(best "$reps" bash -c '"$1" text "$2" | head -1' _ "$en4" "$work/$doc.ewp")
  whole_s=$(best 1 "$en4" text "$work/$doc.ewp")
  echo "| $doc | $first_s s | $whole_s s |"
done
rm -f "$work/mix256.ewp"
echo

# 5. Peak resident memory, in MiB.
"$make_document" zeros 32 "$work/zeros32.ewp"
"$make_document" tabruns 0.5 "$work/tabruns.ewp"
peak() {
  /usr/bin/time -f %M -o "$work/peak" "$en4" "$@" >/dev/null 2>&1 || true
  awk 'END { printf "%.1f", $1 / 1024 }' "$work/peak"
}
echo "## Peak memory, MiB (goal: <= 24 at any size, <= 64 on the hostile inputs)"
echo "| input | trace | text | text --layout | html | md | json | info | odt | fodt |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for input in prose1 prose8 prose64 prose256 zeros32 tabruns; do
  row="| $input"
  # shellcheck disable=SC2086  # "text --layout" is two words
  for mode in trace text "text --layout" html md json info odt fodt; do row="$row | $(peak $mode "$work/$input.ewp")"; done
  echo "$row |"
done
echo "(zeros32: a valid header and 32 MiB of zero bytes; tabruns: 0.5 MiB of tab repeat runs, one paragraph)"
echo

# 6. Batch: 20,000 small documents in 100 folders of 200, copies of 24
# distinct ones (generated at 1 to 16 KiB, and the bundled samples).
mkdir -p "$work/kinds" "$work/small/d0"
for kind in plain escapes rulers paragraphs; do
  for kb in 1 2 4 8 16; do
    "$make_document" "$kind" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$work/kinds/$kind$kb.ewp"
  done
done
cp examples/*.ewp "$work/kinds/"
kinds=("$work"/kinds/*.ewp)
for ((i = 0; i < 200; i++)); do cp "${kinds[i % ${#kinds[@]}]}" "$work/small/d0/doc$i.ewp"; done
for ((d = 1; d < 100; d++)); do cp -r "$work/small/d0" "$work/small/d$d"; done
count=$(find "$work/small" -type f | wc -l)
bytes=$(du -sb "$work/small" | cut -f1)
# Four copies at once, each of a quarter of the folders: what four threads
# converting the tree between them are bounded by.
four_cp() {
  local k d
  for k in 0 1 2 3; do
    (mkdir -p "$work/copy$((k + 1))" && for ((d = k * 25; d < (k + 1) * 25; d++)); do
       cp -r "$work/small/d$d" "$work/copy$((k + 1))/"; done) &
  done
  wait
}
# A batch does what cp -r does and converts each document between, so
# each row has two bounds: cp -r alone, and cp -r followed by the
# conversion alone of the same files (bench/convert_tree: every file held in
# memory, judged and converted to text on 1 or 4 threads, nothing read or
# written). Against the second the ratio is what the batch's own path per
# file costs.
batch1_ns="" batch4_ns="" cp_ns="" cp4_ns="" conv1="" conv4=""
convert_tree() { "$build/bench/convert_tree" -j "$1" "$build/out/libenable4.so.1" "$work/small" 2>/dev/null; }
for ((i = 0; i < reps; i++)); do
  rm -rf "$work/out" "$work/copy" "$work"/copy[1-4]
  t0=$(now); "$en4" text -o "$work/out" -j 1 "$work/small" >/dev/null; t1=$(now); keep batch1_ns $((t1 - t0))
  t0=$(now); cp -r "$work/small" "$work/copy"; t1=$(now); keep cp_ns $((t1 - t0))
  rm -rf "$work/out"
  t0=$(now); "$en4" text -o "$work/out" -j 4 "$work/small" >/dev/null; t1=$(now); keep batch4_ns $((t1 - t0))
  t0=$(now); four_cp; t1=$(now); keep cp4_ns $((t1 - t0))
  c=$(convert_tree 1); c=$(awk -v s="$c" 'BEGIN { printf "%d", s * 1e9 }'); keep conv1 "$c"
  c=$(convert_tree 4); c=$(awk -v s="$c" 'BEGIN { printf "%d", s * 1e9 }'); keep conv4 "$c"
done
rm -rf "$work/out" "$work/copy" "$work"/copy[1-4]
batch1_s=$(seconds "$batch1_ns") batch4_s=$(seconds "$batch4_ns") cp_s=$(seconds "$cp_ns") cp4_s=$(seconds "$cp4_ns")
both1_s=$(seconds $((cp_ns + conv1))) both4_s=$(seconds $((cp4_ns + conv4)))
# judged RATIO GOAL: "<= GOALx met" or "NOT met".
judged() { awk -v r="$1" -v g="$2" 'BEGIN { printf "<= %sx %s", g, (r <= g ? "met" : "NOT met") }'; }
echo "## Batch, $count small documents ($((bytes / 1024)) KiB), best of $reps"
echo "| en4 text -o OUT DIR | bound | en4 s | bound s | ratio | goal |"
echo "|---|---|---|---|---|---|"
r=$(ratio "$batch1_s" "$cp_s")
echo "| -j 1 | cp -r DIR COPY | $batch1_s | $cp_s | ${r}x | $(judged "$r" 1.3) |"
r=$(ratio "$batch1_s" "$both1_s")
echo "| -j 1 | cp -r, then the conversion alone ($(seconds "$conv1") s) | $batch1_s | $both1_s | ${r}x | $(judged "$r" 1.3) |"
r=$(ratio "$batch4_s" "$cp4_s")
echo "| -j 4 | four cp -r of a quarter of DIR each, at once | $batch4_s | $cp4_s | ${r}x | $(judged "$r" 1.5) |"
r=$(ratio "$batch4_s" "$both4_s")
echo "| -j 4 | the four cp -r, then the conversion alone on 4 threads ($(seconds "$conv4") s) | $batch4_s | $both4_s | ${r}x | $(judged "$r" 1.5) |"
# The batch on Dask, two workers of one thread each, against en4 on two
# threads: on a local cluster it starts, as a user runs it without one
# (the start and the close included), and on a cluster already running
# (a scheduler and two workers on loopback, started here), where what is
# left of Dask's own cost is the client's start and the chunks' round trips.
if /usr/bin/python3 -c "import distributed" 2>/dev/null; then
  dask_ns="" running_ns="" en4_2_ns=""
  sched_file="$work/scheduler.json"
  PYTHONPATH="$build/python" /usr/bin/python3 -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 \
    --dashboard-address 127.0.0.1:0 --scheduler-file "$sched_file" >"$work/scheduler.log" 2>&1 &
  sched_pid=$!
  bg_pids="$sched_pid"
  for ((k = 0; k < 100; k++)); do
    [ -s "$sched_file" ] && break
    sleep 0.1
  done
  PYTHONPATH="$build/python" /usr/bin/python3 -m distributed.cli.dask_worker --scheduler-file "$sched_file" \
    --nworkers 2 --nthreads 1 --host 127.0.0.1 --no-dashboard >"$work/workers.log" 2>&1 &
  workers_pid=$!
  bg_pids="$sched_pid $workers_pid"
  address=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$sched_file")
  /usr/bin/python3 -c 'import sys; from distributed import Client; Client(sys.argv[1], timeout=30).wait_for_workers(2, timeout=30)' \
    "$address" 2>/dev/null
  for ((i = 0; i < reps; i++)); do
    rm -rf "$work/out"
    t0=$(now); PYTHONPATH="$build/python" /usr/bin/python3 -m enable4.batch --to text -o "$work/out" \
      --workers 2 "$work/small" >/dev/null; t1=$(now); keep dask_ns $((t1 - t0))
    rm -rf "$work/out"
    t0=$(now); PYTHONPATH="$build/python" /usr/bin/python3 -m enable4.batch --to text -o "$work/out" \
      --scheduler "$address" "$work/small" >/dev/null; t1=$(now); keep running_ns $((t1 - t0))
    rm -rf "$work/out"
    t0=$(now); "$en4" text -o "$work/out" -j 2 "$work/small" >/dev/null; t1=$(now); keep en4_2_ns $((t1 - t0))
  done
  kill "$workers_pid" "$sched_pid" 2>/dev/null || true
  wait "$workers_pid" "$sched_pid" 2>/dev/null || true
  bg_pids=""
  rm -rf "$work/out"
  dask_s=$(seconds "$dask_ns") running_s=$(seconds "$running_ns") en4_2_s=$(seconds "$en4_2_ns")
  r=$(ratio "$dask_s" "$en4_2_s")
  echo "| Dask, a local cluster of 2 workers started for the run | en4 -j 2 | $dask_s | $en4_2_s | ${r}x | $(judged "$r" 1.5) |"
  r=$(ratio "$running_s" "$en4_2_s")
  echo "| Dask, 2 workers of a running cluster | en4 -j 2 | $running_s | $en4_2_s | ${r}x | $(judged "$r" 1.5) |"
fi
echo
rm -rf "$work/small" "$work/kinds"

# 7. Identification of 1 GiB: it reads every byte once for the SHA-256 and
# walks the record headers in what it reads; openssl hashes the same file.
"$make_document" plain 1024 "$work/prose1024.ewp"
openssl dgst -sha256 "$work/prose1024.ewp" >/dev/null  # into the page cache
id_ns="" dgst_ns=""
for ((i = 0; i < reps; i++)); do
  t0=$(now); "$en4" identify "$work/prose1024.ewp" >/dev/null; t1=$(now); keep id_ns $((t1 - t0))
  t0=$(now); openssl dgst -sha256 "$work/prose1024.ewp" >/dev/null; t1=$(now); keep dgst_ns $((t1 - t0))
done
id_s=$(seconds "$id_ns") dgst_s=$(seconds "$dgst_ns")
r=$(ratio "$id_s" "$dgst_s")
echo "## Identification, 1 GiB of prose, best of $reps (the file in the page cache)"
echo "| en4 identify | openssl dgst -sha256 | ratio | goal |"
echo "|---|---|---|---|"
echo "| $id_s s | $dgst_s s | ${r}x | <= 1.3x $(awk -v r="$r" 'BEGIN{print (r <= 1.3 ? "met" : "NOT met")}') |"
rm -f "$work/prose1024.ewp"
echo

# 8. Instructions, which a loaded machine does not change.
if [ "${INSTR:-0}" = 1 ] && command -v valgrind >/dev/null; then
  "$make_document" plain 4 "$work/prose4.ewp"
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*refs: *//p' | tr -d ,
  }
  floor_i=$(instructions "$build/bench/en4_floor" "$work/prose4.ewp")
  text_i=$(instructions "$en4" text "$work/prose4.ewp")
  echo "## Instructions (callgrind), 4 MiB of prose"
  echo "| command | millions | ratio to en4 text |"
  echo "|---|---|---|"
  echo "| en4_floor | $((floor_i / 1000000)) | $(ratio "$floor_i" "$text_i")x |"
  for mode in text html json md "text --layout" trace odt fodt; do
    # shellcheck disable=SC2086  # "text --layout" is two words
    n=$(instructions "$en4" $mode "$work/prose4.ewp")
    echo "| en4 $mode | $((n / 1000000)) | $(ratio "$n" "$text_i")x |"
  done
  echo "(odt: of every thread, the deflate's included)"
fi
