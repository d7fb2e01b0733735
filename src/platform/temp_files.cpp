/*
 * Builds and parses the names of temporary files and decides which of them a clean-up deletes.
 * TempNamePrefix and TempNameWriter are inverses over the same dash-separated fields, so they must
 * change together. RemoveTempFiles uses the parsed writer to ask the view about its process, and
 * reaches the directory only through that view.
 */
#include "platform/temp_files.h"

#include <charconv>

namespace kavri::platform {
namespace {

// Takes the text before the next '-' off `rest`; nullopt when there is none.
std::optional<std::string_view> TakeField(std::string_view& rest) {
  const std::size_t dash = rest.find('-');
  // An empty field counts as missing, and `rest` is left as it was. "ab-12-7-x" yields "ab" and
  // leaves "12-7-x".
  if (dash == std::string_view::npos || dash == 0)
    return std::nullopt;
  std::string_view field = rest.substr(0, dash);
  rest.remove_prefix(dash + 1);
  return field;
}

std::optional<std::uint64_t> Decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so the end check refuses "12a"; empty text and values
  // beyond 64 bits set `err`.
  if (err != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::string TempSystemId(std::string_view identity) {
  // FNV-1a: short, stable, and enough to tell machines and boots apart.
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : identity) {
    // Without the cast, a negative char would be sign-extended and change the upper bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(16, '0');
  // Filled from the lowest digit leftwards, which keeps leading zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4)
    id[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return id;
}

std::string TempNamePrefix(std::string_view target, const TempWriter& writer) {
  return std::string(target) + std::string(kTempMark) + writer.system + "-" +
         std::to_string(writer.pid) + "-" + std::to_string(writer.started) + "-";
}

std::optional<TempWriter> TempNameWriter(std::string_view name, std::string_view targetName) {
  if (!name.starts_with(targetName) || !name.substr(targetName.size()).starts_with(kTempMark))
    return std::nullopt;
  std::string_view rest = name.substr(targetName.size() + kTempMark.size());
  // Each call consumes its field, so the order must match TempNamePrefix. What remains is the
  // random part, which may not be empty.
  std::optional<std::string_view> system = TakeField(rest);
  std::optional<std::string_view> pid = TakeField(rest);
  std::optional<std::string_view> started = TakeField(rest);
  if (!system || !pid || !started || rest.empty() ||
      system->find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  std::optional<std::uint64_t> pidValue = Decimal(*pid);
  std::optional<std::uint64_t> startedValue = Decimal(*started);
  if (!pidValue || !startedValue)
    return std::nullopt;
  return TempWriter{std::string(*system), *pidValue, *startedValue};
}

void RemoveTempFiles(std::string_view targetName, TempFileView& view, TempFiles which) {
  const std::string prefix = std::string(targetName) + std::string(kTempMark);
  // The outer optional tells whether Self was asked, the inner whether it had an answer. Without
  // an answer the file is kept until it is too old.
  std::optional<std::optional<TempWriter>> self;  // asked once, when first needed
  for (const TempFileView::Entry& entry : view.Entries(prefix)) {
    if (!entry.regular || entry.name.size() <= prefix.size() || !entry.name.starts_with(prefix))
      continue;
    // Exactly one hour is not yet stale, nor is a negative age.
    bool stale = which == TempFiles::kAll || entry.age > kTempMaxAge;
    if (!stale) {
      // Only a writer on this system can be looked up: a directory shared
      // with another machine holds names whose process IDs mean nothing here.
      if (std::optional<TempWriter> writer = TempNameWriter(entry.name, targetName)) {
        if (!self)
          self = view.Self();
        stale = *self && (*self)->system == writer->system &&
                !view.Running(writer->pid, writer->started);
      }
    }
    if (stale)
      view.Remove(entry.name);
  }
}

}  // namespace kavri::platform
