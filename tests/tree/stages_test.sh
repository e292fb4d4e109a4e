#!/usr/bin/env bash
# test.sh's stage runner (scripts/stages.sh) on stages made to pass and to
# fail, with a real CTest run: one line for a stage that passes; after a
# stage that fails, its log's tail and the names of its failed tests; the
# whole output in build/logs/<stage>.log; LUMO_VERBOSE=1 streams it.
# Usage: stages_test.sh SCRIPTS_FOLDER.
set -uo pipefail
scripts=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo-stages-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir project
cat > project/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(stages_fixture NONE)
enable_testing()
add_test(NAME fixture.passes COMMAND true)
add_test(NAME fixture.fails COMMAND false)
add_test(NAME fixture.also_fails COMMAND sh -c "echo the detail of a failure; exit 3")
CMAKE
cat > project/pass.cmake <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(stages_fixture NONE)
enable_testing()
add_test(NAME fixture.passes COMMAND true)
CMAKE
suite() { seq 1 100; cmake -S project -B out > /dev/null && ctest --test-dir out; }
passing() {
  mkdir -p good && cp project/pass.cmake good/CMakeLists.txt
  cmake -S good -B good-out > /dev/null && ctest --test-dir good-out && echo "2 widgets" >> "$LUMO_STAGE_REPORT"
}

# A stage's own settings end with it: the next stage runs, where it was.
leaky() { set -e; cd /; false; }

bad=0
check() { grep -qxE -- "$1" <<< "$out" || { echo "missing: $1"; bad=1; }; }
out=$(. "$scripts/deps.sh"; . "$scripts/stages.sh"; lumo_stage good passing; lumo_stage leaky leaky; lumo_stage broken suite; lumo_summary; echo "exit $?")
check '== good: passed, 1 tests, 2 widgets, [0-9]+ s'
check '== broken: FAILED \(exit 8; log: build/logs/broken.log\), 3 tests \(2 failed\), [0-9]+ s'
check '-- the last 60 lines of build/logs/broken.log:'
check '-- failed tests of broken:'
check '   fixture.fails'
check '   fixture.also_fails'
check '== leaky: FAILED \(exit 1; log: build/logs/leaky.log\), no tests counted, [0-9]+ s'
check 'test.sh: 2 of 3 stages FAILED: leaky broken'
check 'exit 1'
# The passing stage is one line: nothing of its CTest run reaches the terminal.
! grep -q 'good-out' <<< "$out" || { echo "the passing stage's output reached the terminal"; bad=1; }
grep -q 'tests passed' build/logs/good.log || { echo "build/logs/good.log lacks CTest's output"; bad=1; }
# The tail is the log's own last 60 lines.
[ "$(sed -n '/^-- the last 60 lines of build\/logs\/broken.log/,/^-- failed tests/p' <<< "$out" | sed '1d;$d')" = "$(tail -n 60 build/logs/broken.log)" ] ||
  { echo "the tail is not the log's last 60 lines"; bad=1; }

verbose=$(. "$scripts/deps.sh"; . "$scripts/stages.sh"; LUMO_VERBOSE=1 lumo_stage good passing)
grep -qx '== good' <<< "$verbose" && grep -q 'tests passed' <<< "$verbose" ||
  { echo "LUMO_VERBOSE=1 did not stream the stage"; bad=1; }

[ "$bad" -eq 0 ] || { echo "--- the stages printed:"; echo "$out"; exit 1; }
echo "stages: one line per passing stage, the tail and the failed tests' names after a failing one"
