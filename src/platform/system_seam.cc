/*
 * The seam starts out pointing at the real calls.
 */
#include "platform/system_seam.h"

namespace {

constexpr SystemSeam kRealCalls;

}  // namespace

// constinit puts the pointer in place before any dynamic initializer can call Seam().
constinit std::atomic<const SystemSeam*> system_seam_internal::installed{&kRealCalls};
