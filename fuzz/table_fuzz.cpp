// libFuzzer target for the table printer.
#include <cstddef>
#include <cstdint>

#include "table_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavri::fuzz::CheckTable(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
