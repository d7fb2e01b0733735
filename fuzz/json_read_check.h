// Properties of the JSON rules that must hold for any input; checked by the
// fuzz target and replayed on kept inputs by the unit tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "config/json.h"
#include "property.h"

namespace kavri::fuzz {

struct FuzzRecord {
  std::string id;
  std::string name;
  std::optional<std::string> linkToken;
  std::int64_t count = 0;
  bool flag = false;

  static constexpr auto kFields = config::json::Fields<FuzzRecord>({
      {"id", &FuzzRecord::id},
      {"name", &FuzzRecord::name},
      {"link_token", &FuzzRecord::linkToken},
      {"count", &FuzzRecord::count},
      {"flag", &FuzzRecord::flag},
  });

  bool operator==(const FuzzRecord&) const = default;
};

// Text fields only: any key that folds to one of them takes any text.
struct FuzzTextRecord {
  std::string id;
  std::string name;
  std::optional<std::string> linkToken;

  static constexpr auto kFields = config::json::Fields<FuzzTextRecord>({
      {"id", &FuzzTextRecord::id},
      {"name", &FuzzTextRecord::name},
      {"link_token", &FuzzTextRecord::linkToken},
  });
};

// `text` with each byte outside well-formed UTF-8 replaced by U+FFFD.
inline std::string ReplaceInvalid(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8::SequenceLength(text, i);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

inline bool IsSyntaxMessage(const std::string& message) {
  return message.rfind("json: ", 0) != 0;
}

// A read's outcome agrees with the syntax check alone: a syntax error is the
// first one the check finds, and other errors come only from valid input.
inline void CheckAgainstSyntax(const Status& read, const std::string& syntax, const char* what) {
  if (read || !IsSyntaxMessage(read.error().message)) {
    Require(syntax.empty(), what);
  } else {
    Require(read.error().message == syntax, what);
  }
}

inline void CheckJsonRead(std::string_view input) {
  const std::string syntax = config::json::detail::SyntaxError(input);

  FuzzRecord record;
  Status read = config::json::Read(input, record);
  CheckAgainstSyntax(read, syntax, "record read and syntax check disagree");

  std::vector<FuzzRecord> list;
  Status readList = config::json::Read(input, list);
  CheckAgainstSyntax(readList, syntax, "list read and syntax check disagree");

  // A value read as a record reads the same as the one element of a list:
  // the same record, or the same error.
  if (read || !IsSyntaxMessage(read.error().message)) {
    std::string element = "[";
    element.append(input).append("]");
    std::vector<FuzzRecord> one;
    Status wrapped = config::json::Read(element, one);
    if (read) {
      Require(wrapped && one.size() == 1 && one[0] == record,
              "a record reads differently as a list element");
    } else {
      Require(!wrapped && wrapped.error().message == read.error().message,
              "a record fails differently as a list element");
    }
  }

  // Text quoted by the writer reads back, invalid bytes as U+FFFD, and the
  // quoted form holds no raw control, markup or line-separator characters.
  const std::string quoted = config::json::Quote(input);
  for (char c : quoted) {
    Require(static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>' && c != '&',
            "quoted text holds a character that must be escaped");
  }
  Require(quoted.find("\xe2\x80\xa8") == std::string::npos &&
              quoted.find("\xe2\x80\xa9") == std::string::npos,
          "quoted text holds U+2028 or U+2029");
  FuzzRecord back;
  Status reread =
      config::json::Read("{\"name\":" + quoted + ",\"link_token\":" + quoted + "}", back);
  Require(reread.has_value(), "quoted text does not read back");
  const std::string want = ReplaceInvalid(input);
  Require(back.name == want && back.linkToken == want, "quoted text reads back changed");

  // A compact body with the input as key and value reads back.
  config::json::TextMap body{{std::string(input), std::string(input)}, {"id", "1"}};
  FuzzTextRecord fromBody;
  Require(config::json::Read(config::json::WriteCompact(body), fromBody).has_value(),
          "compact body does not read");
}

}  // namespace kavri::fuzz
