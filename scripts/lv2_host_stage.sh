# What the stages that run the LV2 plugin in real hosts share; sourced by
# scripts/test.d/*-gstreamer.sh and *-pipewire.sh from the repository's top.
#
# lumo_host_stage_build: configures build/ as test.sh's suite does (when it
# has not) and builds the bundle, lumo-eq and the stages' WAV helper.
# Sets BUNDLE_PATH (an LV2_PATH holding only the build's bundle), TOOL and
# WAV.
lumo_host_stage_build() {
  local jobs=${LUMO_JOBS:-$(nproc)}
  cmake -S . -B build -G Ninja -DLUMO_BUILD_TESTS=ON -DLUMO_BUILD_LV2=ON > /dev/null
  cmake --build build -j "$jobs" --target lumo_eq_lv2 lumo-eq stage_wav
  BUNDLE_PATH=$PWD/build/tests/lv2/lv2_path
  TOOL=$PWD/build/lumo-eq
  WAV=$PWD/build/tests/lv2/stage_wav
}

# lumo_report COUNT WHAT: one line of the stage's summary for test.sh.
lumo_report() {
  [ -z "${LUMO_STAGE_REPORT:-}" ] || echo "$1 $2" >> "$LUMO_STAGE_REPORT"
}
