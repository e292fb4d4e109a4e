#!/usr/bin/env bash
# The LV2 plugin in GStreamer's lv2 element, on the build's bundle:
# gst-inspect-1.0 offers every band as a float from -15 to 15, and a
# gst-launch-1.0 pipeline (float WAV in, wavenc out; stereo, and mono through
# the mono plugin) writes what
# `lumo-eq process --frames B --format float` writes, bit for bit, one block
# B (20 ms) later, from the second block on: the first is the switch-on's
# cross-fade, which the plugin makes from the delayed input. GStreamer
# compensates no latency, so its output lacks the last block's worth.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lv2_host_stage.sh
lumo_host_stage_build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH=$BUNDLE_PATH
# A registry of our own, written afresh: the element lists the plugins it
# finds on LV2_PATH when the registry is built.
export GST_REGISTRY=$work/registry.bin
checks=0

inspect=$(gst-inspect-1.0 urn-lumo-eq-eq)
for band in 31hz 63hz 125hz 250hz 500hz 1khz 2khz 4khz 8khz 16khz; do
  if ! echo "$inspect" | grep -A3 "^  band-$band " | grep -qE 'Float\. Range: +-15 - +15 '; then
    echo "gst-inspect-1.0: band-$band is not a float from -15 to 15:"
    echo "$inspect" | grep -A3 "^  band-$band " || echo "(no such property)"
    exit 1
  fi
done
echo "gst-inspect-1.0 urn-lumo-eq-eq: the ten bands are floats from -15 to 15"
checks=$((checks + 1))

# One stereo file at each rate of the plugin's range; B is its 20 ms block.
gains=0,0,-4.5,0,0,6,0,0,3,0
for rate in 44100 48000 96000; do
  block=$(((rate + 25) / 50))
  "$WAV" noise "$work/in.wav" "$rate" $((3 * rate)) 2 "$rate" 0 0
  gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! \
    urn-lumo-eq-eq enabled=true band-125hz=-4.5 band-1khz=6 band-8khz=3 ! \
    wavenc ! filesink location="$work/gst.wav"
  "$TOOL" process "$work/in.wav" "$work/tool.wav" --gains "$gains" --frames "$block" --format float --quiet
  echo -n "GStreamer at $rate Hz against lumo-eq process: "
  "$WAV" compare "$work/gst.wav" "$work/tool.wav" "$block" "$block"
  checks=$((checks + 1))
done
# The mono plugin takes mono caps as they come, no audioconvert.
"$WAV" noise "$work/in.wav" 48000 $((3 * 48000)) 1 7 0 0
gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! \
  urn-lumo-eq-eq-mono enabled=true band-125hz=-4.5 band-1khz=6 band-8khz=3 ! \
  wavenc ! filesink location="$work/gst.wav"
"$TOOL" process "$work/in.wav" "$work/tool.wav" --gains "$gains" --frames 960 --format float --quiet
echo -n "GStreamer, mono plugin on a mono file at 48000 Hz against lumo-eq process: "
"$WAV" compare "$work/gst.wav" "$work/tool.wav" 960 960
checks=$((checks + 1))
lumo_report "$checks" "GStreamer checks"
