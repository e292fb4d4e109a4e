#!/usr/bin/env bash
# The docs check on a page made to fail (tests/tree/faulty): it must fail,
# name each fault where it is, and nothing else. Usage: docs_check_test.sh
# CHECK FIXTURE TOOL_DIR.
set -uo pipefail
check=$1 fixture=$2 tool_dir=$3
out=$(LUMO_DOCS_BLOCK_SECONDS=3 bash "$check" "$fixture" "$tool_dir" 2>&1)
status=$?
bad=0
expect() { grep -qxF -- "$1" <<< "$out" || { echo "missing: $1"; bad=1; }; }
refuse() { ! grep -qF -- "$1" <<< "$out" || { echo "unexpected: $1"; bad=1; }; }
[ "$status" -eq 1 ] || { echo "exit status $status, not 1"; bad=1; }
expect "docs: README.md:5: the link 'docs/gone.md' leads nowhere"
expect "docs: docs/page.md:21: a marked block failed (or ran past 3 s); its output:"
expect "docs: docs/page.md:30: a marked block failed (or ran past 3 s); its output:"
expect "docs: docs/page.md:43: a run mark that is not followed by a shell block"
expect "docs: 4 fault(s) in 2 pages"
# The blocks that share their folder ran with lumo-eq on PATH; links that
# resolve, anchors, addresses and code are left alone; a failing command
# stops its block; an unmarked block does not run.
refuse "page.md:7:"
refuse "page.md:13:"
refuse "page.md:36:"
refuse "nowhere.md"
refuse "example.org"
refuse "never"
[ "$bad" -eq 0 ] || { echo "--- the check printed:"; echo "$out"; exit 1; }
echo "the docs check found the 4 planted faults and nothing else"
