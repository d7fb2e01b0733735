// How a fuzz check reports a broken property: a line on standard error and
// an abort, which libFuzzer keeps as a crash and the unit tests' replay
// reports as a death.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kavri::fuzz {

/// Aborts with "property broken: WHAT" unless `holds`.
inline void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

}  // namespace kavri::fuzz
