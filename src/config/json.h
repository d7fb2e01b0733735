// JSON writing and reading rules shared by the configuration file, request
// bodies and service responses.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kavri::config::json {

/// A text-to-text map, written with its keys in ascending byte order.
using TextMap = std::map<std::string, std::string>;

/// `text` as a JSON string with the system's escaping: \" \\ \b \f \n \r \t,
/// other controls as lower-case \u00xx, \u003c \u003e \u0026 \u2028 \u2029,
/// and one \ufffd for each byte that is not valid UTF-8.
std::string Quote(std::string_view text);

/// Compact form of a text map: {"a":"1","b":"2"}, no final line end.
std::string WriteCompact(const TextMap& members);

/// Indented form of an ordered list of text members (two blanks per level,
/// no final line end), as the configuration file is written.
std::string WriteIndented(std::span<const std::pair<std::string_view, std::string_view>> members);

/// Where a record member's value goes: text; optional text, absent when the
/// member is missing or null; a whole number; or a boolean. A null leaves
/// text, numbers and booleans unchanged.
template <class R>
using Target =
    std::variant<std::string R::*, std::optional<std::string> R::*, std::int64_t R::*, bool R::*>;

/// One JSON member of a record: its key and where its value goes.
template <class R>
struct Field {
  std::string_view key;
  Target<R> target;
};

/// The field list of a record, its size counted from the list:
/// `static constexpr auto kFields = json::Fields<R>({{"id", &R::ID}, ...});`
template <class R, std::size_t N>
constexpr std::array<Field<R>, N> Fields(Field<R> (&&fields)[N]) {
  return std::to_array(std::move(fields));
}

namespace detail {

/// A field bound to one record object.
struct Slot {
  std::string_view key;
  std::variant<std::string*, std::optional<std::string>*, std::int64_t*, bool*> target;
};

/// Reads one JSON object into `slots` (a top-level null changes nothing).
Status ReadObject(std::string_view input, std::span<Slot> slots);

/// Reads a JSON array of objects into `slots`, which are emptied before each
/// element; `each()` is called once an element has been read, as long as no
/// wrong type was met. A top-level null holds no element.
Status ReadArray(std::string_view input, std::span<Slot> slots, const std::function<void()>& each);

/// The message of the first syntax error in `input`, or empty text when
/// `input` is exactly one well-formed JSON value with optional whitespace.
std::string SyntaxError(std::string_view input);

template <class R, std::size_t N>
std::array<Slot, N> Bind(R& record, const std::array<Field<R>, N>& fields) {
  std::array<Slot, N> slots;
  for (std::size_t i = 0; i < N; ++i) {
    slots[i].key = fields[i].key;
    std::visit([&](auto member) { slots[i].target = &(record.*member); }, fields[i].target);
  }
  return slots;
}

/// The memory a decoded list may take for its elements: kListFactor times
/// the body it comes from, plus kListAllowance for small bodies. Texts add
/// at most about twice the body again, as no decoded text is longer than
/// its JSON.
inline constexpr std::size_t kListFactor = 4;
inline constexpr std::size_t kListAllowance = std::size_t{1} << 20;

/// The most elements of `elementSize` bytes a list read from `bodySize`
/// bytes may hold.
constexpr std::size_t MostElements(std::size_t bodySize, std::size_t elementSize) {
  return (kListFactor * bodySize + kListAllowance) / elementSize;
}

/// "json: list too long for a body of N bytes (more than M elements)".
Status ListTooLong(std::size_t bodySize, std::size_t most);

}  // namespace detail

/// Reads `input` by the reading rules into `record`, whose type lists its
/// members in `static constexpr std::array<json::Field<R>, N> kFields`
/// (made with json::Fields). Fails on anything but exactly one JSON value, on
/// a wrong type for a member, or on malformed JSON; `record` may then be
/// partly filled. Members that no field names are checked and skipped,
/// whatever they hold.
template <class R>
Status Read(std::string_view input, R& record) {
  auto slots = detail::Bind(record, R::kFields);
  return detail::ReadObject(input, slots);
}

/// Reads a JSON array of records (null holds none) straight from `input`,
/// calling `each(const R&)` for every element as soon as it has been read,
/// in order. One record is reused for all elements, emptied before each.
/// `each` is not called after a wrong type was met, but it may have been
/// called before an error later in the input: keep what it gave until the
/// read has succeeded.
template <class R, class F>
requires std::invocable<F&, const R&> Status ReadEach(std::string_view input, F&& each) {
  R record{};
  auto slots = detail::Bind(record, R::kFields);
  return detail::ReadArray(input, slots, [&] { each(std::as_const(record)); });
}

/// Reads a JSON array of records (null gives an empty list) into `list`.
/// The list stays within a small multiple of `input`
/// (detail::MostElements): the elements are counted first, and a longer
/// list fails with "json: list too long ..." before any is kept. On any
/// error `list` is left empty.
template <class R>
Status Read(std::string_view input, std::vector<R>& list) {
  list.clear();
  std::size_t count = 0;
  KAVRI_TRY(ReadEach<R>(input, [&count](const R&) { ++count; }));
  const std::size_t most = detail::MostElements(input.size(), sizeof(R));
  if (count > most)
    return detail::ListTooLong(input.size(), most);
  list.reserve(count);
  return ReadEach<R>(input, [&list](const R& record) { list.push_back(record); });
}

}  // namespace kavri::config::json
