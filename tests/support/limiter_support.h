// An owning handle for a peak limiter, with its record in reach, for the
// limiter's tests.
#ifndef LUMO_TESTS_SUPPORT_LIMITER_SUPPORT_H
#define LUMO_TESTS_SUPPORT_LIMITER_SUPPORT_H

#include <memory>

#include "dynamics/limiter.h"
#include "dynamics/limiter_internal.h"

namespace lumo_test {

struct LimiterDeleter {
  void operator()(void* h) const { limiter_deinit(h); }
};
using LimiterPtr = std::unique_ptr<void, LimiterDeleter>;

inline limiter_t* record(const LimiterPtr& h) { return static_cast<limiter_t*>(h.get()); }

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_LIMITER_SUPPORT_H
