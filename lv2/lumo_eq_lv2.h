// The LV2 plugin's identity and port numbers, shared by the plugin and the
// programs that drive it without a Turtle reader (the benchmark). Hosts learn
// the same facts from lumo_eq.ttl; the two must agree.
#ifndef LUMO_LV2_LUMO_EQ_LV2_H
#define LUMO_LV2_LUMO_EQ_LV2_H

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

#endif  // LUMO_LV2_LUMO_EQ_LV2_H
