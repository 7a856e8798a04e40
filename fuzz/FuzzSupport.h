#pragma once

// Pieces every fuzz target shares.
#include <cstdlib>

namespace fuzz_support {

// A broken invariant stops the run at once, so the fuzzer keeps the input that broke it.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz_support
