#!/usr/bin/env bash
# Every libFuzzer target, built with clang in build-fuzz/, replays its
# committed corpus and then fuzzes fresh inputs for LUMO_FUZZ_SECONDS (30)
# more: the stage tells libFuzzer to stop (SIGUSR1, its graceful exit) that
# long after its replay ended, however long the replay took. The fuzzers run
# side by side, each corpus split into shards of one fuzzing process each
# (LUMO_FUZZ_SHARDS, by default the cores shared out among the fuzzers, two
# to four), so that the command fuzzer's long replay is spread over cores.
# New inputs go to scratch corpora; the committed ones stay as they are.
#
# A crash, a sanitizer finding, a leak or a timeout fails the stage (the
# reproducer is left in build-fuzz/artifacts/), and so does a fuzzer whose
# fresh part ran no input. So does fuzz_eq_planted passing: it is fuzz_eq
# with one ulp of one run's output moved, and must be caught on fuzz_eq's
# committed corpus, which shows that the kernel-set comparison can fail.
# The two-instance cascade kernel exists only for x86-64-v4; where the
# processor lacks it the stage says its check cannot run there.
#
# One line per fuzzer goes to the stage's log; the summary goes to test.sh
# through LUMO_STAGE_REPORT.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMO_JOBS:-$(nproc)}
seconds=${LUMO_FUZZ_SECONDS:-30}
cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_FUZZERS=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_TOOLS=OFF
cmake --build build-fuzz -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rm -rf build-fuzz/runs build-fuzz/corpus
mkdir -p build-fuzz/artifacts build-fuzz/runs

names=()
for dir in fuzz/*/; do
  name=$(basename "$dir")
  [ -x "build-fuzz/fuzz/fuzz_$name" ] && names+=("$name")
done
[ "${#names[@]}" -gt 0 ] || { echo "no fuzzers built" >&2; exit 1; }
# Two shards at least: on two cores the command fuzzer's replay then gets
# its share of both cores while the others fuzz.
shards=$(( $(nproc) / ${#names[@]} ))
[ "$shards" -ge 2 ] || shards=2
[ "$shards" -le 4 ] || shards=4
shards=${LUMO_FUZZ_SHARDS:-$shards}

now_us() { echo "${EPOCHREALTIME/./}"; }

# One fuzzing process over one shard: replay, then $seconds of fresh
# inputs. Writes "<exit status> <start> <replay end> <end>" (microseconds).
run_shard() {
  local name=$1 shard=$2 run=build-fuzz/runs/$1-$2
  local log=$run.log seeds=$run.seeds scratch=build-fuzz/corpus/$1-$2
  mkdir -p "$scratch"
  : > "$log"
  local start inited end status=0 pid
  start=$(now_us)
  "build-fuzz/fuzz/fuzz_$name" -max_total_time=$((seconds + 1800)) -timeout=60 \
    -rss_limit_mb=2048 -error_exitcode=77 -timeout_exitcode=78 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "$scratch" "$seeds" 2> "$log" &
  pid=$!
  while kill -0 "$pid" 2> /dev/null && ! grep -aqE '^#[0-9]+[[:space:]]+INITED' "$log"; do sleep 0.1; done
  inited=$(now_us)
  while kill -0 "$pid" 2> /dev/null && [ $(( $(now_us) - inited )) -lt $((seconds * 1000000)) ]; do
    sleep 0.1
  done
  kill -USR1 "$pid" 2> /dev/null || true
  wait "$pid" || status=$?
  end=$(now_us)
  echo "$status $start $inited $end" > "$run.times"
}

# The committed seeds, dealt round-robin into the shards.
for name in "${names[@]}"; do
  for ((k = 0; k < shards; ++k)); do mkdir -p "build-fuzz/runs/$name-$k.seeds"; done
  i=0
  for seed in fuzz/"$name"/corpus/*; do
    cp "$seed" "build-fuzz/runs/$name-$((i % shards)).seeds/"
    i=$((i + 1))
  done
done

echo "== ${#names[@]} fuzzers, $shards shard(s) each, side by side: replay, then ${seconds} s fresh"
pids=()
for name in "${names[@]}"; do
  for ((k = 0; k < shards; ++k)); do
    run_shard "$name" "$k" &
    pids+=($!)
  done
done
# Beside them: the planted fault over fuzz_eq's whole committed corpus.
build-fuzz/fuzz/fuzz_eq_planted -runs=0 -timeout=60 -error_exitcode=77 \
  -artifact_prefix=build-fuzz/runs/planted- fuzz/eq/corpus 2> build-fuzz/runs/planted.log &
planted_pid=$!
planted_status=0
wait "$planted_pid" || planted_status=$?
for pid in "${pids[@]}"; do wait "$pid"; done

seconds_of() { printf '%d.%01d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }
stat_of() { { grep -a "^stat::$1:" "$2" || true; } | awk '{print $2}' | tail -n 1; }

status=0
all_replayed=0
all_fresh=0
failed_fuzzers=0
for name in "${names[@]}"; do
  replayed=0 fresh=0 added=0 longest_replay=0 shortest_fresh=-1 failed=""
  for ((k = 0; k < shards; ++k)); do
    run=build-fuzz/runs/$name-$k
    read -r code start inited end < "$run.times"
    replayed=$((replayed + $(find "$run.seeds" -type f | wc -l)))
    # "#<runs> INITED": the inputs the replay ran (the seeds, and the empty
    # input libFuzzer always tries).
    init_runs=$({ grep -aE '^#[0-9]+[[:space:]]+INITED' "$run.log" || true; } | head -n 1 | sed -E 's/^#([0-9]+).*/\1/')
    units=$(stat_of number_of_executed_units "$run.log")
    if [ "$code" -ne 0 ] || [ -z "$init_runs" ] || [ -z "$units" ]; then
      failed="$failed $k"
      continue
    fi
    fresh=$((fresh + units - init_runs))
    new_inputs=$(stat_of new_units_added "$run.log")
    added=$((added + ${new_inputs:-0}))
    [ $((inited - start)) -le "$longest_replay" ] || longest_replay=$((inited - start))
    fresh_time=$((end - inited))
    [ "$shortest_fresh" -ge 0 ] && [ "$fresh_time" -ge "$shortest_fresh" ] || shortest_fresh=$fresh_time
  done
  if [ -n "$failed" ]; then
    for k in $failed; do
      tail -n 60 "build-fuzz/runs/$name-$k.log" >&2
      echo "fuzz_$name: FAILED in shard $k (log: build-fuzz/runs/$name-$k.log)" >&2
    done
    failed_fuzzers=$((failed_fuzzers + 1))
    status=1
    continue
  fi
  echo "fuzz_$name: replay: $replayed inputs in $(seconds_of "$longest_replay") s" \
    "(the longest of $shards shards); fresh: $fresh executions in $(seconds_of "$shortest_fresh") s" \
    "(the shortest shard), $added new inputs"
  if [ "$fresh" -le 0 ]; then
    echo "fuzz_$name: FAILED: its fresh part ran no input" >&2
    failed_fuzzers=$((failed_fuzzers + 1))
    status=1
  fi
  all_replayed=$((all_replayed + replayed))
  all_fresh=$((all_fresh + fresh))
done

if [ "$planted_status" -eq 77 ] && grep -aq 'fuzz check failed: kernel sets' build-fuzz/runs/planted.log; then
  echo "fuzz_eq_planted: the one-ulp fault was caught on the committed corpus, as it must be"
  planted="1 planted fault caught"
else
  tail -n 30 build-fuzz/runs/planted.log >&2
  echo "fuzz_eq_planted: FAILED: exit $planted_status, the one-ulp fault went unseen" >&2
  planted="1 planted fault MISSED"
  status=1
fi

# Which kernel sets the twins chose among, as the fuzzers print it.
sets=$({ grep -a -m 1 '^kernel sets:' build-fuzz/runs/eq-0.log || true; } | sed 's/^kernel sets: *//')
echo "kernel sets compared: $sets"
case " $sets " in
  *" x86-64-v4 "*) pair="1 pair-kernel check (x86-64-v4)" ;;
  *)
    echo "the two-instance cascade kernel needs x86-64-v4: its check cannot run on this machine"
    pair="0 pair-kernel checks (no x86-64-v4 here)"
    ;;
esac

# For test.sh's summary.
{
  verdict=""
  [ "$failed_fuzzers" -eq 0 ] || verdict=" ($failed_fuzzers FAILED)"
  echo "${#names[@]} fuzzers$verdict: $all_replayed inputs replayed, then $all_fresh fresh executions in ${seconds} s"
  echo "$planted"
  echo "$pair"
} >> "${LUMO_STAGE_REPORT:-/dev/null}"
exit $status
