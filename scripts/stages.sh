# Runs test.sh's stages one after another and sums them up. Sourced by test.sh.
#
# `lumo_stage NAME COMMAND...` runs one stage with its whole output kept in
# build/logs/NAME.log, and prints one line: passed or failed, its tests, its
# time. When it fails, the last 60 lines of its log and the names of the
# tests that failed follow. LUMO_VERBOSE=1 shows the whole output as it comes
# as well. A stage's tests are counted from CTest's closing lines ("100%
# tests passed, 0 tests failed out of N"), summed when it runs CTest more
# than once; a stage that runs something else appends lines "<count> <what>"
# (say "4 fuzzers") to the file named by LUMO_STAGE_REPORT. A failed stage
# does not stop the next; `lumo_summary` prints the table and returns
# non-zero when any stage failed.
lumo_stage_names=()
lumo_stage_results=()
lumo_stage_counts=()
lumo_stage_times=()
lumo_stage_lines=()
lumo_started=$SECONDS

lumo_stage() {
  local name=$1 start=$SECONDS status log report
  shift
  mkdir -p build/logs
  log=build/logs/$name.log
  report=build/logs/$name.report
  : > "$report"
  local erase=""
  if [ "${LUMO_VERBOSE:-0}" = 1 ]; then
    echo "== $name"
    LUMO_STAGE_REPORT=$report "$@" < /dev/null 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  else
    # On a terminal the stage's line says it is running until its result
    # takes its place.
    if [ -t 1 ]; then
      printf '== %s: running (log: %s)\r' "$name" "$log"
      erase=$'\033[K'
    fi
    # In a subshell, as in the pipeline above: a stage's own settings (set -e,
    # cd, variables) end with it.
    (LUMO_STAGE_REPORT=$report "$@") < /dev/null > "$log" 2>&1
    status=$?
  fi
  local elapsed=$((SECONDS - start)) failed=0 total=0 count line
  # CTest: "100% tests passed, 0 tests failed out of 1234".
  while read -r line; do
    failed=$((failed + $(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')))
    total=$((total + $(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')))
  done < <(grep -aE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log")
  count=""
  [ "$total" -eq 0 ] || count="$total tests"
  [ "$failed" -eq 0 ] || count="$count ($failed failed)"
  while read -r line; do
    [ -z "$line" ] || count="${count:+$count, }$line"
  done < "$report"
  local result=passed
  [ "$status" -eq 0 ] || result="FAILED (exit $status; log: $log)"
  echo "$erase== $name: $result, ${count:-no tests counted}, $(lumo_duration "$elapsed")"
  if [ "$status" -ne 0 ]; then
    echo "-- the last 60 lines of $log:"
    tail -n 60 "$log"
    # CTest lists them after "The following tests FAILED:", one a line:
    # "	 12 - Suite.Name (Failed)".
    local names
    names=$(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]\+[0-9]\+ - \(.*\) ([^)]*)$/\1/p' "$log")
    if [ -n "$names" ]; then
      echo "-- failed tests of $name:"
      echo "$names" | sed 's/^/   /'
    fi
  fi
  lumo_stage_names+=("$name")
  lumo_stage_results+=("$([ "$status" -eq 0 ] && echo passed || echo FAILED)")
  lumo_stage_counts+=("${count:--}")
  lumo_stage_times+=("$(lumo_duration "$elapsed")")
  lumo_stage_lines+=("$(grep -aE 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)")
  return "$status"
}

lumo_summary() {
  local i bad=0 failed_names=()
  echo
  echo "Summary (LUMO_JOBS=${LUMO_JOBS:-?}, $(nproc) cores):"
  local suite_line=""
  printf '  %-20s %-7s %-13s %s\n' stage result time tests
  for i in "${!lumo_stage_names[@]}"; do
    printf '  %-20s %-7s %-13s %s\n' "${lumo_stage_names[$i]}" "${lumo_stage_results[$i]}" \
      "${lumo_stage_times[$i]}" "${lumo_stage_counts[$i]}"
    if [ "${lumo_stage_results[$i]}" != passed ]; then
      bad=$((bad + 1))
      failed_names+=("${lumo_stage_names[$i]}")
    fi
    [ "${lumo_stage_names[$i]}" != suite ] || suite_line=${lumo_stage_lines[$i]}
  done
  echo "  total: $(lumo_duration $((SECONDS - lumo_started)))"
  # CTest's own closing line of the plain suite, as it printed it, then the
  # verdict on every stage as the very last line.
  [ -z "$suite_line" ] || echo "$suite_line"
  if [ "$bad" -eq 0 ]; then
    echo "test.sh: all ${#lumo_stage_names[@]} stages passed"
  else
    echo "test.sh: $bad of ${#lumo_stage_names[@]} stages FAILED:$(printf ' %s' "${failed_names[@]}")"
  fi
  [ "$bad" -eq 0 ]
}
