// Adversarial stereo signals and the buffer sizes at which every fast path
// is compared bit for bit with its reference.
#ifndef LUMO_TESTS_SUPPORT_IDENTITY_SUPPORT_H
#define LUMO_TESTS_SUPPORT_IDENTITY_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/kernels.h"

namespace lumo_test {

struct StereoSignal {
  std::string name;
  std::vector<float> left, right;
};

// About half a second at 48 kHz each: moderate noise, two sines, full-scale
// noise, noise at +10 dB, quiet passages broken by loud bursts (attacks,
// releases and the settled gain in turn), a hard-clipped sine (runs of
// equal peaks), runs at a few levels (ties everywhere), noise strewn with NaNs, infinities
// and zeros, and decaying tails that end in subnormal numbers and zeros.
std::vector<StereoSignal> adversarial_signals();

// 1 to 64, then 127, 128, 255, 256, 257, 480, 960, 1023, 1024 and 4096.
std::vector<int> block_sizes();

// Every kernel set but the reference that this build and processor run.
std::vector<lumo::kernel_set> fast_kernel_sets();

// Success when both have the same length and bits; with `any_nan`, a NaN
// matches any NaN (its sign and payload depend on the processor and the
// operand order).
::testing::AssertionResult same_samples(const std::vector<float>& expected,
                                        const std::vector<float>& actual, bool any_nan);

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_IDENTITY_SUPPORT_H
