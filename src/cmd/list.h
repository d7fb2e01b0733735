// The list commands' shared shape: a table of the records one GET returns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/client.h"
#include "console/output.h"
#include "console/table.h"
#include "platform/world.h"

namespace kavri::cmd {

/// Prints the records of `path` as a table under `header`: `appendRow(record,
/// line)` appends each record's row to an emptied `line` as the response is
/// read. With no record, prints the line `none` instead. Nothing is written
/// before the whole response has been read, so one that fails prints nothing,
/// and neither does a table beyond the printer's memory bound.
template <class Record, class AppendRow>
Status PrintList(const platform::World& world, const client::Client& api, std::string_view path,
                 std::string_view header, std::string_view none, AppendRow appendRow) {
  console::TablePrinter table(world.out);
  table.Write(header);
  std::size_t rows = 0;
  std::string line;
  KAVRI_TRY(api.GetEach<Record>(path, [&](const Record& record) {
    line.clear();
    appendRow(record, line);
    table.Write(line);
    ++rows;
  }));
  if (rows == 0) {
    console::PrintLine(world.out, none);
    return {};
  }
  return table.Flush();
}

}  // namespace kavri::cmd
