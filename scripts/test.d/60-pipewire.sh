#!/usr/bin/env bash
# The shipped PipeWire configuration (build/pipewire/lumo-eq.conf, as a user
# installs it) in a private PipeWire daemon and WirePlumber: their own
# XDG_RUNTIME_DIR, configuration and state folders and session bus, the
# graph pinned to 48 kHz in quanta of 1024 frames, a null sink standing in
# for the default device, every volume at 1.0. Three band gains are set
# live with pw-cli; a generated float file, padded by more than the
# plugin's latency, is played into the "LUMO EQ" sink with pw-play while
# pw-record takes the null sink's output. The reference is
# `lumo-eq process --frames 960` with the same gains on the stream the
# plugin received: the silence the graph ran before the file (long enough
# for the silence gate to mute), then the file. Its length in blocks does
# not matter once the gate has muted; where the file starts within the
# plugin's 960-frame block does, and is found from the output: the plugin
# sees whole quanta, so the file starts a multiple of 64 frames (1024
# mod 960) into a block, and exactly one of the 15 candidates must match. The
# recording and the reference are aligned on their first sound and must be
# bit-identical from the block after the first sound block (where the
# plugin's switch-on falls) to the end of the reference, tail included.
# Every process started here is stopped by its id.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lv2_host_stage.sh

rate=48000
block=960
quantum=1024
gains=0,0,-4.5,0,0,6,0,0,3,0

in_session() {
  local work=$1
  pipewire > "$work/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for "PipeWire's socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  wireplumber > "$work/wireplumber.log" 2>&1 &
  pids+=($!)
  wait_for "the LUMO EQ sink linked to the null sink" sh -c \
    'pw-link -l | grep -q "lumo_eq_output:output_FL"'
  local sink filter output id
  sink=$(node_id test_sink)
  filter=$(node_id lumo_eq)
  output=$(node_id lumo_eq_output)
  for id in "$sink" "$filter" "$output"; do wpctl set-volume "$id" 1.0; done
  pw-cli set-param "$filter" Props \
    '{ params = [ "eq:band_125hz" -4.5 "eq:band_1khz" 6.0 "eq:band_8khz" 3.0 ] }' > /dev/null
  echo "PipeWire $(pipewire --version | sed -n 's/.*libpipewire //p' | head -n 1), WirePlumber running;" \
    "bands set live on node $filter"

  pw-record --target test_sink -P '{ stream.capture.sink = true }' --format f32 --rate "$rate" \
    --channels 2 --volume 1.0 "$work/out.wav" &
  local recorder=$!
  pids+=("$recorder")
  sleep 0.5  # silence through the filter: the gate mutes
  timeout 60 pw-play --target lumo_eq --volume 1.0 "$work/in.wav"
  sleep 0.5  # the plugin's tail
  kill -INT "$recorder"
  wait "$recorder" || true
}

# node_id NAME: the id of the node called NAME.
node_id() {
  pw-cli ls Node | awk -v name="node.name = \"$1\"" '
    /^\tid / { id = $2; sub(",", "", id) }
    index($0, name) && $0 ~ name "$" { print id; exit }'
}

wait_for() {
  local what=$1 i
  shift
  for i in $(seq 100); do
    "$@" 2> /dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for $what"
  return 1
}

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
}

if [ "${1:-}" = --in-session ]; then
  pids=()
  trap stop_all EXIT
  in_session "$2"
  exit 0
fi

lumo_host_stage_build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/config/pipewire/pipewire.conf.d" "$work/state" "$work/data"
chmod 700 "$work/run"
cp build/pipewire/lumo-eq.conf "$work/config/pipewire/pipewire.conf.d/"
cat > "$work/config/pipewire/pipewire.conf.d/test.conf" <<CONF
context.properties = {
  default.clock.rate = $rate
  default.clock.allowed-rates = [ $rate ]
  default.clock.quantum = $quantum
  default.clock.min-quantum = $quantum
  default.clock.max-quantum = $quantum
}
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "test_sink"
      node.description = "Null sink"
      media.class = Audio/Sink
      object.linger = true
      audio.position = [ FL FR ]
      audio.format = F32
      audio.rate = $rate
      monitor.channel-volumes = false
    }
  }
]
CONF
# Noise with half a second of digital silence in it: the gate mutes there
# and fades the sound in again over the plugin's block in which it returns,
# so the comparison sees where the plugin's blocks lie.
signal="$((3 * rate)) 2 9"
gap="$((3 * rate / 2 + 317)) $((rate / 2))"
"$WAV" noise "$work/in.wav" "$rate" $signal 0 2000 $gap

env XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
  XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" LV2_PATH="$BUNDLE_PATH" \
  dbus-run-session -- bash "$0" --in-session "$work" > "$work/session.log" 2>&1 || status=$?
# (The session bus cannot raise its file limit without privileges; it says so.)
grep -v 'Failed to set fd limit' "$work/session.log" || true
if [ "${status:-0}" -ne 0 ]; then
  echo "PipeWire's log:"; tail -n 20 "$work/pipewire.log"
  echo "WirePlumber's log:"; tail -n 20 "$work/wireplumber.log"
  exit 1
fi

recorded=$("$WAV" lead "$work/out.wav")
matched=()
tried=0
for offset in $(seq 0 $((quantum % block)) $((block - 1))); do
  "$WAV" noise "$work/ref_in.wav" "$rate" $signal $((6 * block + offset)) 2000 $gap
  "$TOOL" process "$work/ref_in.wav" "$work/ref.wav" --gains "$gains" --frames "$block" --format float --quiet
  reference=$("$WAV" lead "$work/ref.wav")
  [ "$recorded" -ge "$reference" ] || continue
  tried=$((tried + 1))
  if line=$("$WAV" compare "$work/out.wav" "$work/ref.wav" $((recorded - reference)) $((reference + block))); then
    matched+=("$offset")
    result=$line
  fi
done
if [ ${#matched[@]} -ne 1 ]; then
  echo "the recording matches lumo-eq process at ${#matched[@]} of the $tried block offsets of the file" \
    "tried (${matched[*]:-none}); exactly one must"
  exit 1
fi
echo "PipeWire filter-chain against lumo-eq process (file ${matched[0]} frames into a block, the only" \
  "one of $tried offsets that matches): $result"
lumo_report 1 "PipeWire check"
