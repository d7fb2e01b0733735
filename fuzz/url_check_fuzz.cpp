// libFuzzer target for the URL check and the resolution of redirect targets.
#include <cstddef>
#include <cstdint>

#include "url_check_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavri::fuzz::CheckUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
