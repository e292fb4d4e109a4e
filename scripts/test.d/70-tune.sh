#!/usr/bin/env bash
# The tune page in a real browser: headless Chromium, driven through its own
# controls by tests/tools/tune_browser.py, against the tool's commands. The
# screenshot goes to build/logs/tune-page.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMO_JOBS:-$(nproc)}
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja > /dev/null
cmake --build build -j "$jobs" --target lumo-eq
# Debian's own Python, which has python3-selenium.
/usr/bin/python3 tests/tools/tune_browser.py --tool build/lumo-eq --work build/tune-browser --logs build/logs \
  --targets tests/tools/targets
