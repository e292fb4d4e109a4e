#!/usr/bin/env bash
# Android.bp, the device build's description: it must parse and be in the
# canonical form of Debian's bpfmt (blueprint-tools), so that an edit that
# breaks its syntax fails here rather than in a device build.
set -euo pipefail
cd "$(dirname "$0")/../.."
# bpfmt prints a parse error and exits non-zero on a file it cannot read;
# -d prints the change that would make the file canonical.
diff=$(bpfmt -d Android.bp)
if [ -n "$diff" ]; then
  echo "$diff" >&2
  echo "Android.bp is not in bpfmt's form (bpfmt -w Android.bp rewrites it)" >&2
  exit 1
fi
echo "1 file checked" >> "${LUMO_STAGE_REPORT:-/dev/null}"
echo "Android.bp: parses and is canonically formatted" >&2
