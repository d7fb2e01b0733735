// libFuzzer target for the JSON reading and writing rules.
#include <cstddef>
#include <cstdint>

#include "json_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavri::fuzz::CheckJsonRead(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
