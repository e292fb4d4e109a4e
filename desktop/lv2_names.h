// The LV2 plugin's identity, port numbers and band port symbols, shared by
// the plugin, its preset generator, lumo-eq's preset writer and the programs
// that drive the plugin without a Turtle reader (the benchmark). Hosts learn
// the same facts from lumo_eq.ttl; the two must agree.
#ifndef LUMO_DESKTOP_LV2_NAMES_H
#define LUMO_DESKTOP_LV2_NAMES_H

#define LUMO_EQ_LV2_URI "urn:lumo-eq:eq"

// Port indices, in the order lumo_eq.ttl lists them.
enum {
  LUMO_EQ_LV2_IN_LEFT = 0,
  LUMO_EQ_LV2_IN_RIGHT = 1,
  LUMO_EQ_LV2_OUT_LEFT = 2,
  LUMO_EQ_LV2_OUT_RIGHT = 3,
  LUMO_EQ_LV2_GAIN_FIRST = 4,  // ten band gains in dB, 31 Hz first
  LUMO_EQ_LV2_LOUDSPEAKER = 14,
  LUMO_EQ_LV2_ENABLED = 15,
  LUMO_EQ_LV2_LATENCY = 16,
  LUMO_EQ_LV2_PORT_COUNT = 17,
};

#ifdef __cplusplus
// Symbols of the ten band gain ports, 31 Hz first, as lumo_eq.ttl gives them
// (hosts, presets and `lv2apply -c` name ports by symbol).
inline constexpr const char* kLumoEqLv2BandSymbol[10] = {
    "band_31hz", "band_63hz", "band_125hz", "band_250hz", "band_500hz",
    "band_1khz", "band_2khz", "band_4khz",  "band_8khz",  "band_16khz",
};
#endif

#endif  // LUMO_DESKTOP_LV2_NAMES_H
