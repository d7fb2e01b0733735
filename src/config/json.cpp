#include "config/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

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
// Reading: one pass over the input checks the syntax, phrases the first
// syntax error, and puts the members straight into the records' fields.

constexpr std::string_view kEnd = "unexpected end of JSON input";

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

// The bytes that a string holds as they are: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c)
    plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Of eight bytes read in memory order, the number before the first one that
// is not plain (a control, a quote, a backslash or a byte of 0x80 and
// above); 8 when all are plain. A byte below n makes (x - n) & ~x set its
// top bit, and x ^ c is zero where x is c; a borrow can mark a later byte
// wrongly, never an earlier one.
int PlainBytes(const char* bytes) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x; };
  const std::uint64_t marks = (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
                               below(word ^ (kOnes * '\\'), 1) | word) &
                              kHigh;
  return std::countr_zero(marks) / 8;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The JSON type that a value starting with `c` has, as a wrong type is named.
const char* KindOf(unsigned char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
  }
  return "number";
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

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

// Empties a field before a list element is read into it.
void Clear(std::string* text) {
  text->clear();
}
void Clear(std::optional<std::string>* text) {
  text->reset();
}
void Clear(std::int64_t* number) {
  *number = 0;
}
void Clear(bool* flag) {
  *flag = false;
}

// A pull reader over the whole input. Its functions return false on a
// syntax error, whose message is then in error_; reading stops there. A
// value that its field cannot take (a wrong type, a number beyond an
// integer field) is only remembered (the first one wins) and reading goes
// on, so that a syntax error later in the input is still the one reported.
// Members that no field names are checked for syntax only.
class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  Status ReadRecord(std::span<detail::Slot> slots) {
    if (!More())
      return Finish(false);
    const unsigned char c = Peek();
    if (c == '{')
      return Finish(Object(slots));
    if (c == 'n')
      return Finish(Literal("null"));
    Mismatch(KindOf(c), "record");
    return Finish(Value());
  }

  Status ReadList(std::span<detail::Slot> slots, const std::function<void()>& each) {
    if (!More())
      return Finish(false);
    unsigned char c = Peek();
    if (c == 'n')
      return Finish(Literal("null"));
    if (c != '[') {
      Mismatch(KindOf(c), "list");
      return Finish(Value());
    }
    ++i_;
    if (!More())
      return Finish(false);
    if (Peek() == ']') {
      ++i_;
      return Finish(true);
    }
    for (;;) {
      c = Peek();
      if (c == '{' || c == 'n') {
        for (detail::Slot& slot : slots)
          std::visit([](auto* target) { Clear(target); }, slot.target);
        if (!(c == '{' ? Object(slots) : Literal("null")))
          return Finish(false);
        if (valueError_.empty())
          each();
      } else {
        Mismatch(KindOf(c), "record");
        if (!Value())
          return Finish(false);
      }
      if (!More())
        return Finish(false);
      c = Peek();
      if (c == ']') {
        ++i_;
        return Finish(true);
      }
      if (c != ',')
        return Finish(Invalid("after array element"));
      ++i_;
      if (!More())
        return Finish(false);
    }
  }

  std::string SyntaxError() {
    Finish(More() && Value());
    return error_;
  }

 private:
  bool AtEnd() const { return i_ == in_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(in_[i_]); }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++i_;
  }

  bool Fail(std::string_view message) {
    error_ = message;
    return false;
  }

  bool Invalid(std::string_view context) {
    return Fail("invalid character " + QuoteChar(Peek()) + " " + std::string(context));
  }

  // Skips white space; false at the end of the input.
  bool More() {
    SkipSpace();
    return !AtEnd() || Fail(kEnd);
  }

  void Mismatch(const char* kind, std::string_view target) {
    if (valueError_.empty())
      valueError_ = "json: cannot read " + std::string(kind) + " into " + std::string(target);
  }

  // Remembers that the value here cannot go into the field `key` of `kind`,
  // and skips it.
  bool Wrong(const char* kind, std::string_view key) {
    Mismatch(KindOf(Peek()), std::string(kind) + " field \"" + std::string(key) + "\"");
    return Value();
  }

  // After the top-level value: only white space may follow. Then the errors
  // in their order of precedence.
  Status Finish(bool read) {
    if (read) {
      SkipSpace();
      if (!AtEnd())
        read = Invalid("after top-level value");
    }
    if (!read)
      return kavri::Fail(error_);
    if (!valueError_.empty())
      return kavri::Fail(valueError_);
    return {};
  }

  // The object at the opening brace, its members put into `slots`.
  bool Object(std::span<detail::Slot> slots) {
    ++i_;
    next_ = 0;
    if (!More())
      return false;
    if (Peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (!Key(key) || !More())
        return false;
      detail::Slot* slot = Find(slots, key);
      if (!Member(slot) || !More())
        return false;
      const unsigned char c = Peek();
      if (c == '}') {
        ++i_;
        return true;
      }
      if (c != ',')
        return Invalid("after object key:value pair");
      ++i_;
      if (!More())
        return false;
    }
  }

  // The field of `key`: the one whose key is the same, else one whose key
  // differs in letter case only. Members mostly come in the order of the
  // fields, so the field after the one found last is tried first.
  detail::Slot* Find(std::span<detail::Slot> slots, std::string_view key) {
    if (next_ < slots.size() && slots[next_].key == key)
      return &slots[next_++];
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k].key == key) {
        next_ = k + 1;
        return &slots[k];
      }
    }
    for (detail::Slot& slot : slots) {
      if (EqualFold(key, slot.key))
        return &slot;
    }
    return nullptr;
  }

  // The value of a member, read into `slot`, or skipped when no field
  // takes it. The one place where a field's kind decides which JSON values
  // it takes: each kind has its Into, and a kind without one does not build.
  bool Member(detail::Slot* slot) {
    if (!slot)
      return Value();
    return std::visit([&](auto* target) { return Into(*target, slot->key); }, slot->target);
  }

  bool Into(std::string& text, std::string_view key) {
    if (Peek() == '"')
      return String(&text);
    if (Peek() == 'n')
      return Literal("null");
    return Wrong("text", key);
  }

  bool Into(std::optional<std::string>& text, std::string_view key) {
    if (Peek() == '"') {
      if (!text)
        text.emplace();
      return String(&*text);
    }
    if (Peek() == 'n') {
      text.reset();
      return Literal("null");
    }
    return Wrong("text", key);
  }

  bool Into(std::int64_t& number, std::string_view key) {
    if (Peek() == 'n')
      return Literal("null");
    if (Peek() != '-' && !IsDigit(Peek()))
      return Wrong("integer", key);
    const std::size_t begin = i_;
    if (!Number())
      return false;
    const std::string_view text = in_.substr(begin, i_ - begin);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
      Remember("json: number out of range for integer field \"" + std::string(key) + "\"");
    } else if (error != std::errc{} || end != text.data() + text.size()) {
      Remember("json: cannot read non-integer number into integer field \"" + std::string(key) +
               "\"");
    } else {
      number = value;
    }
    return true;
  }

  bool Into(bool& flag, std::string_view key) {
    switch (Peek()) {
      case 'n':
        return Literal("null");
      case 't':
        flag = true;
        return Literal("true");
      case 'f':
        flag = false;
        return Literal("false");
    }
    return Wrong("boolean", key);
  }

  void Remember(std::string message) {
    if (valueError_.empty())
      valueError_ = std::move(message);
  }

  // At a member's key: the key, then the colon. The key is a view of the
  // input unless it holds escapes.
  bool Key(std::string_view& key) {
    if (Peek() != '"')
      return Invalid("looking for beginning of object key string");
    const std::size_t end = PlainRun(i_ + 1);
    if (end < in_.size() && in_[end] == '"') {
      key = in_.substr(i_ + 1, end - i_ - 1);
      i_ = end + 1;
    } else {
      if (!String(&key_))
        return false;
      key = key_;
    }
    if (!More())
      return false;
    if (Peek() != ':')
      return Invalid("after object key");
    ++i_;
    return More();
  }

  // Any value, checked and skipped. Containers nest without recursion.
  bool Value() {
    const std::size_t base = open_.size();
    for (;;) {
      // A value starts here, past white space.
      unsigned char c = Peek();
      if (c == '{' || c == '[') {
        ++i_;
        if (!More())
          return false;
        if (Peek() == (c == '{' ? '}' : ']')) {
          ++i_;
        } else {
          open_.push_back(static_cast<char>(c));
          if (c == '{') {
            std::string_view key;
            if (!Key(key))
              return false;
          }
          continue;
        }
      } else if (!Scalar(c)) {
        return false;
      }
      // A value ended: close what it ended, up to the next value.
      for (;;) {
        if (open_.size() == base)
          return true;
        if (!More())
          return false;
        c = Peek();
        const bool object = open_.back() == '{';
        if (c == (object ? '}' : ']')) {
          ++i_;
          open_.pop_back();
          continue;
        }
        if (c != ',')
          return Invalid(object ? "after object key:value pair" : "after array element");
        ++i_;
        if (!More())
          return false;
        if (object) {
          std::string_view key;
          if (!Key(key))
            return false;
        }
        break;
      }
    }
  }

  bool Scalar(unsigned char c) {
    if (c == '"')
      return String(nullptr);
    if (c == '-' || IsDigit(c))
      return Number();
    if (c == 't')
      return Literal("true");
    if (c == 'f')
      return Literal("false");
    if (c == 'n')
      return Literal("null");
    return Invalid("looking for beginning of value");
  }

  bool Literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++i_) {
      if (AtEnd())
        return Fail(kEnd);
      if (Peek() != static_cast<unsigned char>(word[k])) {
        return Invalid("in literal " + std::string(word) + " (expecting " +
                       QuoteChar(static_cast<unsigned char>(word[k])) + ")");
      }
    }
    return true;
  }

  // Skips the digits from here.
  void Digits() {
    while (!AtEnd() && IsDigit(Peek()))
      ++i_;
  }

  bool Number() {
    if (Peek() == '-') {
      ++i_;
      if (AtEnd())
        return Fail(kEnd);
      if (!IsDigit(Peek()))
        return Invalid("in numeric literal");
    }
    if (Peek() == '0')
      ++i_;
    else
      Digits();
    if (!AtEnd() && Peek() == '.') {
      ++i_;
      if (AtEnd())
        return Fail(kEnd);
      if (!IsDigit(Peek()))
        return Invalid("after decimal point in numeric literal");
      Digits();
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++i_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-'))
        ++i_;
      if (AtEnd())
        return Fail(kEnd);
      if (!IsDigit(Peek()))
        return Invalid("in exponent of numeric literal");
      Digits();
    }
    return true;
  }

  // The end of the run from `i` of bytes that a string holds as they are:
  // plain ASCII and well-formed UTF-8 sequences.
  std::size_t PlainRun(std::size_t i) const {
    const std::size_t size = in_.size();
    for (;;) {
      while (i + 8 <= size) {
        const int plain = PlainBytes(in_.data() + i);
        i += static_cast<std::size_t>(plain);
        if (plain < 8)
          break;
      }
      while (i + 8 > size && i < size && kPlain[static_cast<unsigned char>(in_[i])])
        ++i;
      if (i == size || static_cast<unsigned char>(in_[i]) < 0x80)
        return i;
      const std::size_t length = utf8::SequenceLength(in_, i);
      if (length == 0)
        return i;
      i += length;
    }
  }

  // The string at the opening quote, decoded into `out` when it is given.
  bool String(std::string* out) {
    ++i_;
    if (out)
      out->clear();
    for (;;) {
      const std::size_t run = PlainRun(i_);
      if (out)
        out->append(in_.substr(i_, run - i_));
      i_ = run;
      if (AtEnd())
        return Fail(kEnd);
      const unsigned char c = Peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c >= 0x80)
        return Fail("invalid UTF-8 in string literal");
      if (c != '\\')
        return Invalid("in string literal");
      ++i_;
      if (!Escape(out))
        return false;
    }
  }

  // The escape after a backslash.
  bool Escape(std::string* out) {
    if (AtEnd())
      return Fail(kEnd);
    const unsigned char e = Peek();
    char simple = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        simple = static_cast<char>(e);
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return Invalid("in string escape code");
    }
    ++i_;
    if (simple != 0) {
      if (out)
        *out += simple;
      return true;
    }
    char32_t unit = 0;
    if (!HexUnit(unit))
      return false;
    if (unit >= 0xdc00 && unit <= 0xdfff)
      return Fail("unpaired surrogate in string literal");
    if (unit >= 0xd800 && unit <= 0xdbff) {
      // A high surrogate must be followed by an escaped low one.
      for (char expected : {'\\', 'u'}) {
        if (AtEnd())
          return Fail(kEnd);
        if (Peek() != static_cast<unsigned char>(expected))
          return Fail("unpaired surrogate in string literal");
        ++i_;
      }
      char32_t low = 0;
      if (!HexUnit(low))
        return false;
      if (low < 0xdc00 || low > 0xdfff)
        return Fail("unpaired surrogate in string literal");
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    }
    if (out)
      AppendUtf8(*out, unit);
    return true;
  }

  // The four hexadecimal digits of a \u escape.
  bool HexUnit(char32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (AtEnd())
        return Fail(kEnd);
      const int digit = ascii::HexValue(static_cast<char>(Peek()));
      if (digit < 0)
        return Invalid("in \\u hexadecimal character escape");
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  std::string_view in_;
  std::size_t i_ = 0;
  std::string error_;       // the syntax error
  std::string valueError_;  // the first value that its field cannot take
  std::size_t next_ = 0;    // the field tried first for the next member
  std::string key_;         // a key that held escapes, decoded
  std::string open_;        // the containers open in Value, innermost last
};

// Runs `read`; a failed allocation is an error like any other.
template <class F>
Status Guarded(F read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return Fail("json: out of memory");
  }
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
  return Guarded([&] { return Reader(input).ReadRecord(slots); });
}

Status ReadArray(std::string_view input, std::span<Slot> slots, const std::function<void()>& each) {
  return Guarded([&] { return Reader(input).ReadList(slots, each); });
}

Status ListTooLong(std::size_t bodySize, std::size_t most) {
  return Fail("json: list too long for a body of " + std::to_string(bodySize) +
              " bytes (more than " + std::to_string(most) + " elements)");
}

std::string SyntaxError(std::string_view input) {
  return Reader(input).SyntaxError();
}

}  // namespace detail
}  // namespace kavri::config::json
