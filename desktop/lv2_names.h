// The LV2 plugins' identities, port numbers and port symbols, shared by the
// plugin, its preset generator, lumo-eq's preset and PipeWire writers and the
// programs that drive the plugin without a Turtle reader (the benchmark).
// Hosts learn the same facts from lumo_eq.ttl; the two must agree.
#ifndef LUMO_DESKTOP_LV2_NAMES_H
#define LUMO_DESKTOP_LV2_NAMES_H

// The bundle holds two plugins with the same controls: the stereo equalizer,
// and a mono one (one input, one output) for mono streams.
#define LUMO_EQ_LV2_URI "urn:lumo-eq:eq"
#define LUMO_EQ_LV2_MONO_URI "urn:lumo-eq:eq-mono"

// Port indices of the stereo plugin, in the order lumo_eq.ttl lists them.
enum {
  LUMO_EQ_LV2_IN_LEFT = 0,
  LUMO_EQ_LV2_IN_RIGHT = 1,
  LUMO_EQ_LV2_OUT_LEFT = 2,
  LUMO_EQ_LV2_OUT_RIGHT = 3,
  LUMO_EQ_LV2_GAIN_FIRST = 4,  // ten band gains in dB, 31 Hz first
  LUMO_EQ_LV2_LOUDSPEAKER = 14,
  LUMO_EQ_LV2_ENABLED = 15,
  LUMO_EQ_LV2_LATENCY = 16,
  LUMO_EQ_LV2_EQUALIZING = 17,  // output: 1 where the host's rate is equalized, 0 where audio passes through
  LUMO_EQ_LV2_PORT_COUNT = 18,
};

// The mono plugin has one audio port each way; its control ports follow in
// the same order, each LUMO_EQ_LV2_MONO_SHIFT below its stereo index.
enum {
  LUMO_EQ_LV2_MONO_IN = 0,
  LUMO_EQ_LV2_MONO_OUT = 1,
  LUMO_EQ_LV2_MONO_SHIFT = 2,
  LUMO_EQ_LV2_MONO_GAIN_FIRST = LUMO_EQ_LV2_GAIN_FIRST - LUMO_EQ_LV2_MONO_SHIFT,
  LUMO_EQ_LV2_MONO_LOUDSPEAKER = LUMO_EQ_LV2_LOUDSPEAKER - LUMO_EQ_LV2_MONO_SHIFT,
  LUMO_EQ_LV2_MONO_ENABLED = LUMO_EQ_LV2_ENABLED - LUMO_EQ_LV2_MONO_SHIFT,
  LUMO_EQ_LV2_MONO_LATENCY = LUMO_EQ_LV2_LATENCY - LUMO_EQ_LV2_MONO_SHIFT,
  LUMO_EQ_LV2_MONO_EQUALIZING = LUMO_EQ_LV2_EQUALIZING - LUMO_EQ_LV2_MONO_SHIFT,
  LUMO_EQ_LV2_MONO_PORT_COUNT = LUMO_EQ_LV2_PORT_COUNT - LUMO_EQ_LV2_MONO_SHIFT,
};

// Symbols of the control ports other than the bands (the same in both plugins).
#define LUMO_EQ_LV2_LOUDSPEAKER_SYMBOL "loudspeaker"
#define LUMO_EQ_LV2_ENABLED_SYMBOL "enabled"
#define LUMO_EQ_LV2_LATENCY_SYMBOL "latency"
#define LUMO_EQ_LV2_EQUALIZING_SYMBOL "equalizing"

#ifdef __cplusplus
// Symbols of the ten band gain ports, 31 Hz first, as lumo_eq.ttl gives them
// (hosts, presets, `lv2apply -c` and PipeWire's filter-chain name ports by
// symbol).
inline constexpr const char* kLumoEqLv2BandSymbol[10] = {
    "band_31hz", "band_63hz", "band_125hz", "band_250hz", "band_500hz",
    "band_1khz", "band_2khz", "band_4khz",  "band_8khz",  "band_16khz",
};
#endif

#endif  // LUMO_DESKTOP_LV2_NAMES_H
