// For tests only: installs a fake of the system seam (system_seam.h) for a scope.
//
//   SystemSeam fake;                       // the real calls
//   fake.document_open = RefuseOneDocument;  // one of them faked
//   ScopedSeam installed(fake);            // in force until `installed` goes out of scope
//
// A fake is a plain function; what it needs to know lives in the test's own variables, and it may
// call the real call (FileOpen, LockFileByte, ...) for what it does not fake. Install a fake
// before the threads that should see it start, and let it go after they end; scopes nest, each
// restoring the seam it found.
#pragma once

#include "platform/system_seam.h"

class ScopedSeam {
 public:
  explicit ScopedSeam(const SystemSeam& fake)
      : fake_(fake),
        replaced_(system_seam_internal::installed.exchange(&fake_, std::memory_order_acq_rel)) {}
  ~ScopedSeam() { system_seam_internal::installed.store(replaced_, std::memory_order_release); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  const SystemSeam fake_;
  const SystemSeam* const replaced_;
};
