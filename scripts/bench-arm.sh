#!/usr/bin/env bash
# arm64 estimates by static analysis: the per-frame loops of the process
# path, built for arm64 by the project's g++ (g++-aarch64-linux-gnu, the
# flags of the cross build) and by clang --target=aarch64-linux-gnu (as a
# proxy for the device's build), run through LLVM's machine-code analyser
# (llvm-mca, LLVM 14) for the Cortex-A55 (the small in-order core) and the
# Cortex-A57 model, which this LLVM also uses for the larger cores (A76,
# A78, X1, Neoverse). Prints a Markdown table: cycles per stereo frame,
# that over the core's recurrence bound (the latency of one band-filter
# feedback step, a multiply, a fused multiply-add and a subtraction, on the
# same model), and the share of one core at 48 kHz at the stated clock.
# Nothing is timed, so the figures do not depend on what else runs.
#   LUMO_A55_GHZ (default 1.8) and LUMO_A57_GHZ (default 2.0) set the clocks.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
lumo_install_packages bench

out=build-arm-mca
rm -rf "$out" && mkdir -p "$out"
a55_ghz=${LUMO_A55_GHZ:-1.8}
a57_ghz=${LUMO_A57_GHZ:-2.0}
# The cross build's flags (RelWithDebInfo, position-independent for the
# shared object), plus the marks of common/mca_mark.h, which are assembler
# comments and change no instruction.
flags=(-std=c++17 -O2 -g -DNDEBUG -fPIC -ffp-contract=off -DLUMO_MCA_MARKS -I.)
sources=(eq/kernels_neon.cpp dynamics/limiter.cpp dynamics/sa6_dynamic_processor.cpp effect/process.cpp)
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  aarch64-linux-gnu-g++ "${flags[@]}" -fvect-cost-model=dynamic -S "$src" -o "$out/g++.$name.s"
  clang++ --target=aarch64-linux-gnu "${flags[@]}" -S "$src" -o "$out/clang.$name.s"
done

# Cycles per iteration of an instruction sequence on a core model.
mca_cycles() {
  llvm-mca -mtriple=aarch64-linux-gnu -mcpu="$1" -iterations=500 "$2" 2>/dev/null |
    awk '/^Iterations:/ { it = $2 } /^Total Cycles:/ { tc = $3 } END { if (it > 0) printf "%.2f", tc / it }'
}

# The recurrence bound: one feedback step of the band filter in a chain.
cat >"$out/feedback_step.s" <<'ASM'
	fmul	v1.4s, v0.4s, v2.4s
	fmla	v1.4s, v3.4s, v4.4s
	fsub	v0.4s, v5.4s, v1.4s
ASM
a55_bound=$(mca_cycles cortex-a55 "$out/feedback_step.s")
a57_bound=$(mca_cycles cortex-a57 "$out/feedback_step.s")

# name | source built | how the loop is found | UNIT regex | UNIT matches per stereo frame
#   mark:NAME            the loop after the mark "lumo-mca NAME" (common/mca_mark.h)
#   line:FILE:TEXT:OFF   the loop holding line OFF after the first line of FILE
#                        that contains TEXT (in the debug line table)
# `1` as the UNIT regex counts one frame per iteration.
loops=(
  "band cascade, ten bands (NEON kernel)|kernels_neon|mark:cascade 101|fmla|15"
  "peak limiter: peaks and targets, four lanes|limiter|mark:limiter_targets|fdiv|0.25"
  "peak limiter: the step under a held attack, per sample|limiter|mark:limiter_held|1|1"
  "peak limiter: the step with the gain rising, per sample|limiter|mark:limiter_rising|1|1"
  "RMS limiter: block level (sum of squares)|sa6_dynamic_processor|line:dynamics/sa6_dynamic_processor.cpp:p[j] = p[j] + in[i + j] * in[i + j];:0|fmul\tv|0.5"
  "RMS limiter: gain, steady|sa6_dynamic_processor|line:dynamics/sa6_dynamic_processor.cpp:out[i] = in[i] * gain;:0|fmul\tv|0.5"
  "RMS limiter: gain ramp, per sample|sa6_dynamic_processor|line:dynamics/sa6_dynamic_processor.cpp:gain = short_of_target ? gain + step : target;:0|fmul\ts|2"
  "output conversion to 16-bit, four lanes|process|line:effect/process.cpp:C::r16(lumo::simd::load(work + i))):-1|fcvtzs\tv|0.5"
)

share() { awk -v c="$1" -v ghz="$2" 'BEGIN { printf "%.2f%%", 100 * c * 48000 / (ghz * 1e9) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "Recurrence bound (one feedback step): Cortex-A55 ${a55_bound} cycles, Cortex-A57 model ${a57_bound} cycles."
echo
echo "| loop | build | instructions | A55 cycles/frame | x A55 bound | A55 at 48 kHz, ${a55_ghz} GHz | A57 model cycles/frame | x A57 bound | A57 at 48 kHz, ${a57_ghz} GHz |"
echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for row in "${loops[@]}"; do
  IFS='|' read -r title name how unit per <<<"$row"
  for cc in g++ clang; do
    asm="$out/$cc.$name.s"
    slug=$(echo "$title" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9' '-')
    body="$out/$cc.$name.${slug%-}.s"
    unit_re=$unit
    [ "$unit" = 1 ] && unit_re=""
    case $how in
      mark:*)
        awk -v MARK="${how#mark:}" -v UNIT="$unit_re" -f scripts/bench-arm/loop.awk "$asm" >"$body" ;;
      line:*)
        rest=${how#line:}
        file=${rest%%:*}; rest=${rest#*:}
        offset=${rest##*:}; text=${rest%:*}
        at=$(grep -nF -- "$text" "$file" | head -1 | cut -d: -f1)
        if [ -z "$at" ]; then echo "| $title | $cc | line not found | | | | | | |"; continue; fi
        awk -v SRC="$file" -v LINE=$((at + offset)) -v UNIT="$unit_re" -f scripts/bench-arm/loop.awk "$asm" >"$body" ;;
    esac
    read -r units count <"$body"
    if [ "$count" = 0 ]; then echo "| $title | $cc | loop not found | | | | | | |"; continue; fi
    [ "$unit" = 1 ] && units=1
    frames=$(awk -v u="$units" -v p="$per" 'BEGIN { print u / p }')
    tail -n +2 "$body" >"$body.mca"
    a55=$(mca_cycles cortex-a55 "$body.mca")
    a57=$(mca_cycles cortex-a57 "$body.mca")
    a55f=$(awk -v c="$a55" -v f="$frames" 'BEGIN { printf "%.1f", c / f }')
    a57f=$(awk -v c="$a57" -v f="$frames" 'BEGIN { printf "%.1f", c / f }')
    echo "| $title | $cc | $count | $a55f | $(ratio "$a55f" "$a55_bound") | $(share "$a55f" "$a55_ghz") | $a57f | $(ratio "$a57f" "$a57_bound") | $(share "$a57f" "$a57_ghz") |"
  done
done
