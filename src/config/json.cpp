#include "config/json.h"

#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"

namespace kavri::config::json {
namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  auto escape = [&](std::string_view replacement, std::size_t length) {
    out.append(text.substr(plain, i - plain));
    out.append(replacement);
    i += length;
    plain = i;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8::SequenceLength(text, i);
      if (length == 0) {
        escape("\\ufffd", 1);
      } else if (length == 3 && c == 0xe2 && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
        escape(text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029", 3);
      } else {
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        escape("\\\"", 1);
        break;
      case '\\':
        escape("\\\\", 1);
        break;
      case '\b':
        escape("\\b", 1);
        break;
      case '\f':
        escape("\\f", 1);
        break;
      case '\n':
        escape("\\n", 1);
        break;
      case '\r':
        escape("\\r", 1);
        break;
      case '\t':
        escape("\\t", 1);
        break;
      case '<':
        escape("\\u003c", 1);
        break;
      case '>':
        escape("\\u003e", 1);
        break;
      case '&':
        escape("\\u0026", 1);
        break;
      default:
        if (c < 0x20) {
          std::string code = "\\u00";
          ascii::AppendHex(code, c, 2);
          escape(code, 1);
        } else {
          ++i;
        }
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

// ---------------------------------------------------------------------------
// Syntax check. The parser below only says that the input is malformed; this
// scanner finds where and phrases the message. It runs on failures only.

std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
  }
  if (c >= 0x20 && c < 0x7f)
    return std::string("'") + static_cast<char>(c) + "'";
  std::string quoted = "'\\x";
  ascii::AppendHex(quoted, c, 2);
  return quoted + "'";
}

class SyntaxScanner {
 public:
  explicit SyntaxScanner(std::string_view input) : in_(input) {}

  std::string Run() {
    enum class Context : char { kKey, kValue, kElement };
    std::vector<Context> stack;
    bool wantValue = true;
    for (;;) {
      if (wantValue) {
        SkipSpace();
        if (AtEnd())
          return kEnd;
        const unsigned char c = Peek();
        if (c == '{' || c == '[') {
          ++i_;
          SkipSpace();
          if (AtEnd())
            return kEnd;
          if (Peek() == (c == '{' ? '}' : ']')) {
            ++i_;
            wantValue = false;
            continue;
          }
          if (c == '[') {
            stack.push_back(Context::kElement);
            continue;
          }
          stack.push_back(Context::kKey);
          if (!Key())
            return error_;
          wantValue = false;
          continue;
        }
        if (!Scalar())
          return error_;
        wantValue = false;
        continue;
      }

      // A value just ended.
      SkipSpace();
      if (stack.empty()) {
        if (AtEnd())
          return {};
        return Invalid("after top-level value");
      }
      if (AtEnd())
        return kEnd;
      const unsigned char c = Peek();
      switch (stack.back()) {
        case Context::kKey:
          if (c != ':')
            return Invalid("after object key");
          ++i_;
          stack.back() = Context::kValue;
          wantValue = true;
          break;
        case Context::kValue:
          if (c == ',') {
            ++i_;
            stack.back() = Context::kKey;
            SkipSpace();
            if (!Key())
              return error_;
          } else if (c == '}') {
            ++i_;
            stack.pop_back();
          } else {
            return Invalid("after object key:value pair");
          }
          break;
        case Context::kElement:
          if (c == ',') {
            ++i_;
            wantValue = true;
          } else if (c == ']') {
            ++i_;
            stack.pop_back();
          } else {
            return Invalid("after array element");
          }
          break;
      }
    }
  }

 private:
  static constexpr const char* kEnd = "unexpected end of JSON input";

  bool AtEnd() const { return i_ == in_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(in_[i_]); }
  static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++i_;
  }

  std::string Invalid(std::string_view context) const {
    return "invalid character " + QuoteChar(Peek()) + " " + std::string(context);
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool Key() {
    if (AtEnd())
      return Fail(kEnd);
    if (Peek() != '"')
      return Fail(Invalid("looking for beginning of object key string"));
    return String();
  }

  bool Scalar() {
    const unsigned char c = Peek();
    if (c == '"')
      return String();
    if (c == '-' || IsDigit(c))
      return Number();
    if (c == 't')
      return Literal("true");
    if (c == 'f')
      return Literal("false");
    if (c == 'n')
      return Literal("null");
    return Fail(Invalid("looking for beginning of value"));
  }

  bool Literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++i_) {
      if (AtEnd())
        return Fail(kEnd);
      if (Peek() != static_cast<unsigned char>(word[k])) {
        return Fail(Invalid("in literal " + std::string(word) + " (expecting " +
                            QuoteChar(static_cast<unsigned char>(word[k])) + ")"));
      }
    }
    return true;
  }

  bool Number() {
    if (Peek() == '-') {
      ++i_;
      if (AtEnd())
        return Fail(kEnd);
      if (!IsDigit(Peek()))
        return Fail(Invalid("in numeric literal"));
    }
    if (Peek() == '0') {
      ++i_;
    } else {
      while (!AtEnd() && IsDigit(Peek()))
        ++i_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++i_;
      if (AtEnd())
        return Fail(kEnd);
      if (!IsDigit(Peek()))
        return Fail(Invalid("after decimal point in numeric literal"));
      while (!AtEnd() && IsDigit(Peek()))
        ++i_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++i_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-'))
        ++i_;
      if (AtEnd())
        return Fail(kEnd);
      if (!IsDigit(Peek()))
        return Fail(Invalid("in exponent of numeric literal"));
      while (!AtEnd() && IsDigit(Peek()))
        ++i_;
    }
    return true;
  }

  // Reads the four hex digits of a \u escape into `unit`.
  bool HexUnit(unsigned& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (AtEnd())
        return Fail(kEnd);
      const unsigned char c = Peek();
      const int digit = ascii::HexValue(static_cast<char>(c));
      if (digit < 0)
        return Fail(Invalid("in \\u hexadecimal character escape"));
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }

  bool String() {
    ++i_;  // opening quote
    for (;;) {
      if (AtEnd())
        return Fail(kEnd);
      const unsigned char c = Peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20)
        return Fail(Invalid("in string literal"));
      if (c >= 0x80) {
        std::size_t length = utf8::SequenceLength(in_, i_);
        if (length == 0)
          return Fail("invalid UTF-8 in string literal");
        i_ += length;
        continue;
      }
      ++i_;
      if (c != '\\')
        continue;
      if (AtEnd())
        return Fail(kEnd);
      const unsigned char e = Peek();
      if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
        ++i_;
        continue;
      }
      if (e != 'u')
        return Fail(Invalid("in string escape code"));
      ++i_;
      unsigned unit = 0;
      if (!HexUnit(unit))
        return false;
      if (unit >= 0xdc00 && unit <= 0xdfff)
        return Fail("unpaired surrogate in string literal");
      if (unit < 0xd800 || unit > 0xdbff)
        continue;
      // A high surrogate must be followed by an escaped low one.
      for (char expected : {'\\', 'u'}) {
        if (AtEnd())
          return Fail(kEnd);
        if (Peek() != static_cast<unsigned char>(expected))
          return Fail("unpaired surrogate in string literal");
        ++i_;
      }
      if (!HexUnit(unit))
        return false;
      if (unit < 0xdc00 || unit > 0xdfff)
        return Fail("unpaired surrogate in string literal");
    }
  }

  std::string_view in_;
  std::size_t i_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Binding: SAX events from the parser go straight into the records' fields.

using Json = nlohmann::json;

// Letter-case-insensitive comparison of a key read from the input with a
// field's (ASCII) key. Besides ASCII letters, two code points fold to ASCII
// letters: U+212A KELVIN SIGN to k and U+017F LATIN SMALL LETTER LONG S to s.
bool EqualFold(std::string_view key, std::string_view field) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size() && j < field.size()) {
    const char f = ascii::Lower(field[j]);
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (ascii::Lower(key[i]) != f)
        return false;
      ++i;
    } else if (f == 'k' && key.substr(i, 3) == "\xe2\x84\xaa") {
      i += 3;
    } else if (f == 's' && key.substr(i, 2) == "\xc5\xbf") {
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == field.size();
}

class Binder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Binder(std::span<detail::Slot> slots) : slots_(slots) {}
  Binder(void* context, std::span<detail::Slot> (*next)(void*))
      : list_(true), context_(context), next_(next) {}

  const std::string& TypeError() const { return typeError_; }
  int ParseErrorId() const { return parseErrorId_; }

  bool null() {
    if (skip_ > 0)
      return true;
    if (!started_) {
      started_ = true;
    } else if (inRecord_) {
      if (pending_ && pending_->optional)
        pending_->optional->reset();
      pending_ = nullptr;
    } else if (inList_) {
      next_(context_);  // a fresh, empty record
    }
    return true;
  }
  bool boolean(bool) { return Mismatch("bool"); }
  bool number_integer(number_integer_t) { return Mismatch("number"); }
  bool number_unsigned(number_unsigned_t) { return Mismatch("number"); }
  bool number_float(number_float_t, const string_t&) { return Mismatch("number"); }
  bool binary(binary_t&) { return Mismatch("binary"); }

  bool string(string_t& value) {
    if (skip_ == 0 && inRecord_ && pending_) {
      if (pending_->text) {
        pending_->text->assign(value);
      } else {
        *pending_->optional = value;
      }
      pending_ = nullptr;
      return true;
    }
    return Mismatch("string");
  }

  bool key(string_t& key) {
    if (skip_ == 0)
      pending_ = Find(key);
    return true;
  }

  bool start_object(std::size_t) {
    if (skip_ == 0) {
      // The top-level object of a record, or an element of the list.
      if (started_ ? (inList_ && !inRecord_) : !list_) {
        started_ = true;
        if (inList_)
          slots_ = next_(context_);
        inRecord_ = true;
        return true;
      }
      Mismatch("object");
    }
    ++skip_;
    return true;
  }

  bool start_array(std::size_t) {
    if (skip_ == 0) {
      if (!started_ && list_) {
        started_ = true;
        inList_ = true;
        return true;
      }
      Mismatch("array");
    }
    ++skip_;
    return true;
  }

  bool end_object() {
    if (skip_ > 0) {
      --skip_;
    } else {
      inRecord_ = false;
      pending_ = nullptr;
    }
    return true;
  }

  bool end_array() {
    if (skip_ > 0) {
      --skip_;
    } else {
      inList_ = false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    parseErrorId_ = error.id;
    return false;
  }

 private:
  detail::Slot* Find(std::string_view key) {
    for (detail::Slot& slot : slots_) {
      if (slot.key == key)
        return &slot;
    }
    for (detail::Slot& slot : slots_) {
      if (EqualFold(key, slot.key))
        return &slot;
    }
    return nullptr;
  }

  // A scalar other than a text for a field, or any value where it does not
  // fit: remembered (the first one wins), and reading goes on so that a
  // syntax error later in the input is still the one reported.
  bool Mismatch(const char* kind) {
    if (skip_ > 0)
      return true;
    std::string target;
    if (!started_) {
      started_ = true;
      target = list_ ? "list" : "record";
    } else if (inRecord_) {
      if (!pending_)
        return true;  // unknown member: skipped whatever its type
      target = "text field \"" + std::string(pending_->key) + "\"";
      pending_ = nullptr;
    } else {
      target = "record";
    }
    if (typeError_.empty())
      typeError_ = "json: cannot read " + std::string(kind) + " into " + target;
    return true;
  }

  std::span<detail::Slot> slots_;
  bool list_ = false;  // the input should hold a list of records
  void* context_ = nullptr;
  std::span<detail::Slot> (*next_)(void*) = nullptr;

  bool started_ = false;             // the top-level value has begun
  bool inList_ = false;              // inside the top-level array
  bool inRecord_ = false;            // inside an object bound to slots_
  detail::Slot* pending_ = nullptr;  // field of the member whose value comes next
  std::size_t skip_ = 0;             // depth inside a container being skipped
  std::string typeError_;
  int parseErrorId_ = 0;
};

Status Run(std::string_view input, Binder& binder) {
  // The parser would skip a byte order mark and take a NUL byte for the end
  // of the input; the reading rules allow neither.
  if (input.starts_with("\xef\xbb\xbf") || input.find('\0') != std::string_view::npos)
    return Fail(detail::SyntaxError(input));
  bool parsed = false;
  try {
    parsed = Json::sax_parse(input.data(), input.data() + input.size(), &binder);
  } catch (const std::bad_alloc&) {
    return Fail("json: out of memory");
  } catch (const std::exception&) {
    return Fail("json: invalid input");
  }
  if (!parsed) {
    std::string message = detail::SyntaxError(input);
    if (message.empty()) {
      // Well-formed, yet refused by the parser: a number beyond the range of
      // a double.
      message = binder.ParseErrorId() == 406 ? "json: number out of range" : "json: invalid input";
    }
    return Fail(message);
  }
  if (!binder.TypeError().empty())
    return Fail(binder.TypeError());
  return {};
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

std::string WriteCompact(const TextMap& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1)
      out += ',';
    AppendQuoted(out, key);
    out += ':';
    AppendQuoted(out, value);
  }
  out += '}';
  return out;
}

std::string WriteIndented(std::span<const std::pair<std::string_view, std::string_view>> members) {
  if (members.empty())
    return "{}";
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += "  ";
    AppendQuoted(out, members[i].first);
    out += ": ";
    AppendQuoted(out, members[i].second);
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

namespace detail {

Status ReadObject(std::string_view input, std::span<Slot> slots) {
  Binder binder(slots);
  return Run(input, binder);
}

Status ReadArray(std::string_view input, void* context, std::span<Slot> (*next)(void*)) {
  Binder binder(context, next);
  return Run(input, binder);
}

std::string SyntaxError(std::string_view input) {
  return SyntaxScanner(input).Run();
}

std::size_t CountArrayElements(std::string_view input) {
  const char* p = input.data();
  const char* end = p + input.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (p != end && space(*p))
    ++p;
  if (p == end || *p != '[')
    return 0;
  ++p;
  while (p != end && space(*p))
    ++p;
  if (p == end || *p == ']')
    return 0;
  std::size_t depth = 1;
  std::size_t commas = 0;
  while (p != end) {
    switch (*p) {
      case '"':
        // Jump to the closing quote: one preceded by an even run of backslashes.
        for (const char* from = ++p;;) {
          const auto* quote = static_cast<const char*>(
              std::memchr(from, '"', static_cast<std::size_t>(end - from)));
          if (quote == nullptr)
            return 0;
          const char* run = quote;
          while (run != from && run[-1] == '\\')
            --run;
          from = quote + 1;
          if ((quote - run) % 2 == 0) {
            p = from;
            break;
          }
        }
        continue;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0)
          return commas + 1;
        break;
      case ',':
        if (depth == 1)
          ++commas;
        break;
    }
    ++p;
  }
  return 0;
}

}  // namespace detail
}  // namespace kavri::config::json
