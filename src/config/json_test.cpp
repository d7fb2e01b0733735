/*
 * Checks the JSON writers and readers against tables of inputs with exact expected texts, records
 * and error messages. Item stands in for a real record: its kFields list is what Read and ReadEach
 * bind to an object, while its equality and PrintTo let GoogleTest compare and show results. The
 * tests for single records start from filled or default items, and the list tests go through the
 * vector form of Read, which runs ReadEach once to count and once to store. The last tests cover
 * memory bounds, hand-over one element at a time, and very deep nesting. Tests share no state, so
 * they can run in any order.
 */
#include "config/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kavri::config::json {
namespace {

using namespace std::string_literals;

// Has a member for each of the four target kinds a field may have: text, optional text, whole
// number and boolean. The member order matters, as the tables below fill items by position and
// leave trailing members at their defaults.
struct Item {
  std::string id;
  std::string name;
  std::string visibility;
  // Keeps a missing or null member (no value) apart from an empty text, which a plain string could
  // not do.
  std::optional<std::string> linkToken;
  // The initializers here and on the boolean give a default-made Item defined values. Expected
  // items that list just their texts rely on them, so {"1", "a", "public", "t"} means 0 stars and
  // not archived.
  std::int64_t stars = 0;
  bool archived = false;

  // Read and ReadEach look this list up by the name kFields. A key may differ from its member's
  // name, as "stars_count" does from stars, and error messages quote the key as spelled here:
  // input "NAME" with a wrong type is reported as "name".
  static constexpr auto kFields = Fields<Item>({
      {"id", &Item::id},
      {"name", &Item::name},
      {"visibility", &Item::visibility},
      {"link_token", &Item::linkToken},
      {"stars_count", &Item::stars},
      {"archived", &Item::archived},
  });

  // Compares all six data members, the optional one included, so an absent link token does not
  // equal an empty one.
  bool operator==(const Item&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Item.
// The token is put in quotes when present, which keeps an empty one ("") apart from absent in a
// failure message.
void PrintTo(const Item& item, std::ostream* os) {
  *os << "{" << item.id << "|" << item.name << "|" << item.visibility << "|"
      << (item.linkToken ? "\"" + *item.linkToken + "\"" : "absent") << "|" << item.stars << "|"
      << item.archived << "}";
}

TEST(JsonQuote, EscapesEachKind) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The text with a zero byte is built with an explicit length, since a plain literal would end at
  // that byte. Byte 0x7f and the no-break space (c2 a0) pass through unescaped. The '!' after the
  // four bad bytes shows that reading goes on right behind them.
  const Case cases[] = {
      {"", R"("")"},
      {"plain /path?x=1", R"("plain /path?x=1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0\""},
      {"a\xff", R"("a\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},                      // cut sequence: one per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                        // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},              // encoded surrogate
      {"\xf4\x90\x80\x80!", R"("\ufffd\ufffd\ufffd\ufffd!")"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    // The texts hold control and invalid bytes, so they are traced in printed form rather than
    // raw.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

TEST(JsonWrite, CompactSortsKeysByByte) {
  EXPECT_EQ(WriteCompact({}), "{}");
  EXPECT_EQ(WriteCompact({{"name", "x"}, {"display_name", "R&D"}, {"description", ""}}),
            R"({"description":"","display_name":"R\u0026D","name":"x"})");
  // Bytes compare as unsigned: 'B' is 0x42, 'b' is 0x62 and the first byte of the last key is
  // 0xc3. A signed comparison would put that key first, and sorting without regard to case would
  // not separate 'B' from 'b'.
  EXPECT_EQ(WriteCompact({{"\xc3\xa9", "3"}, {"b", "2"}, {"B", "1"}}),
            "{\"B\":\"1\",\"b\":\"2\",\"\xc3\xa9\":\"3\"}");
}

TEST(JsonWrite, IndentedKeepsOrderAndEndsAtBrace) {
  const std::pair<std::string_view, std::string_view> members[] = {{"host", "https://h"},
                                                                   {"token", ""}};
  // Comparing the whole text also pins down the two-blank indent, the blank after the colon and
  // the lack of a line end after the brace.
  EXPECT_EQ(WriteIndented(members), "{\n  \"host\": \"https://h\",\n  \"token\": \"\"\n}");
  // With no members the braces stay together on one line.
  EXPECT_EQ(WriteIndented({}), "{}");
}

TEST(JsonRead, Record) {
  struct Case {
    std::string input;
    Item want;
  };
  // Filled in beforehand so that a member left unchanged can be told from one that was emptied.
  // The visibility stays empty, and stars and archived keep their defaults.
  const Item start{"keep-id", "keep-name", "", "keep-link"};
  // A null after a value keeps that value and does not bring back the start: "name":"a" then
  // "name":null ends as "a", not "keep-name". Keys must match in full apart from letter case, so
  // "nam" and "names" fill nothing. The two whole numbers at the ends of the 64-bit range must be
  // read exactly, which a detour through double would spoil for 9223372036854775807.
  const Case cases[] = {
      {R"({"id":"1","name":"a","visibility":"public","link_token":"t"})",
       {"1", "a", "public", "t"}},
      {" \t\r\n{ \"name\" : \"b\" }\n ", {"keep-id", "b", "", "keep-link"}},
      {"null", start},
      {" null ", start},
      {"{}", start},
      // Null leaves text unchanged and makes an optional absent.
      {R"({"id":null,"link_token":null})", {"keep-id", "keep-name", "", std::nullopt}},
      {R"({"link_token":""})", {"keep-id", "keep-name", "", ""}},
      // Document order: the later member wins, also across letter case.
      {R"({"name":"a","name":"b"})", {"keep-id", "b", "", "keep-link"}},
      {R"({"name":"a","NAME":"b"})", {"keep-id", "b", "", "keep-link"}},
      {R"({"Name":"b","name":"a"})", {"keep-id", "a", "", "keep-link"}},
      {R"({"name":"a","name":null})", {"keep-id", "a", "", "keep-link"}},
      {R"({"ID":"x","Link_Token":"y"})", {"x", "keep-name", "", "y"}},
      // U+212A KELVIN SIGN and U+017F LONG S fold to k and s.
      {"{\"lin\xe2\x84\xaa_token\":\"k\",\"vi\xc5\xbfibility\":\"s\"}",
       {"keep-id", "keep-name", "s", "k"}},
      {"{\"n\xc3\xa4me\":\"x\",\"nam\":\"x\",\"names\":\"x\"}", start},
      // Unknown members are skipped whatever they hold, numbers beyond any
      // range included.
      {R"({"x":{"id":1,"a":[1,{"b":null}],"c":{}},"y":[[]],"z":-1.5e3,"w":true,"v":false,
          "u":18446744073709551616,"t":null,"s":1e-400,"r":1.7e308,"q":1e400,
          "p":[[{"o":-1.5E+400}]],"id":"1"})",
       {"1", "keep-name", "", "keep-link"}},
      {"{\"n\":" + std::string(400, '9') + "}", start},
      // Integer and boolean fields; null leaves them unchanged.
      {R"({"stars_count":42,"archived":true})",
       {"keep-id", "keep-name", "", "keep-link", 42, true}},
      {R"({"STARS_COUNT":-9223372036854775808,"archived":false})",
       {"keep-id", "keep-name", "", "keep-link", INT64_MIN, false}},
      {R"({"stars_count":9223372036854775807,"stars_count":null,"archived":null})",
       {"keep-id", "keep-name", "", "keep-link", INT64_MAX, false}},
      {R"({"stars_count":-0})", {"keep-id", "keep-name", "", "keep-link", 0, false}},
      // Escapes, surrogate pairs included.
      {R"({"name":"q\"b\\s\/b\bf\fn\nr\rt\t\u00e9\u20AC\ud83d\ude00\u0000"})",
       {"keep-id", "q\"b\\s/b\bf\fn\nr\rt\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0"s, "",
        "keep-link"}},
      {"{\"name\":\"\xc3\xa9\xe2\x80\xa8\"}", {"keep-id", "\xc3\xa9\xe2\x80\xa8", "", "keep-link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A new copy for every case, so that no value read by one case reaches the next.
    Item item = start;
    Status read = Read(c.input, item);
    // Stops the test here, because a failed read may leave the item partly filled and comparing it
    // would say little.
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(item, c.want);
  }
}

TEST(JsonRead, Errors) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Inputs with zero bytes carry the s suffix, which keeps the bytes after the first zero. In "01"
  // the 0 is already a complete value, so the 1 counts as text after it. Integer fields go by
  // spelling as well as range: 1e2 is refused although it equals 100, and 9223372036854775808 is
  // one past the largest value.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"id":"1")", "unexpected end of JSON input"},
      {R"({"id":"1)", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {R"("\u12)", "unexpected end of JSON input"},
      {"{} {}", "invalid character '{' after top-level value"},
      {R"({"id":"1"}x)", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"'x'", "invalid character '\\'' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value"},
      {"{}\x01", "invalid character '\\x01' after top-level value"},
      {"{}\0{"s, "invalid character '\\x00' after top-level value"},
      {"5\0\0\0\":2"s, "invalid character '\\x00' after top-level value"},
      {"{\"id\":\"a\0\"}"s, "invalid character '\\x00' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"a\x1f\"", "invalid character '\\x1f' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\ud800")", "unpaired surrogate in string literal"},
      {R"("\ud800\u0041")", "unpaired surrogate in string literal"},
      {R"("\udc00\ud800")", "unpaired surrogate in string literal"},
      {"\"\xff\"", "invalid UTF-8 in string literal"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"/* c */ {}", "invalid character '/' looking for beginning of value"},
      // A wrong type fails the whole read; the first one is reported.
      {R"({"id":1})", "json: cannot read number into text field \"id\""},
      {R"({"id":-1.5})", "json: cannot read number into text field \"id\""},
      {R"({"name":true})", "json: cannot read bool into text field \"name\""},
      {R"({"NAME":{"a":"b"}})", "json: cannot read object into text field \"name\""},
      {R"({"link_token":[]})", "json: cannot read array into text field \"link_token\""},
      {R"({"id":1,"name":true})", "json: cannot read number into text field \"id\""},
      {R"({"id":1,"x":-1.5E+400})", "json: cannot read number into text field \"id\""},
      {R"({"stars_count":"5"})", "json: cannot read string into integer field \"stars_count\""},
      {R"({"stars_count":true})", "json: cannot read bool into integer field \"stars_count\""},
      {R"({"stars_count":1.5})",
       "json: cannot read non-integer number into integer field \"stars_count\""},
      {R"({"stars_count":1e2})",
       "json: cannot read non-integer number into integer field \"stars_count\""},
      {R"({"stars_count":9223372036854775808})",
       "json: number out of range for integer field \"stars_count\""},
      {R"({"stars_count":-9223372036854775809,"id":1})",
       "json: number out of range for integer field \"stars_count\""},
      {R"({"archived":"true"})", "json: cannot read string into boolean field \"archived\""},
      {R"({"archived":0})", "json: cannot read number into boolean field \"archived\""},
      {R"({"archived":[]})", "json: cannot read array into boolean field \"archived\""},
      {R"("text")", "json: cannot read string into record"},
      {"[]", "json: cannot read array into record"},
      {"7", "json: cannot read number into record"},
      // A syntax error anywhere wins over a wrong type.
      {R"({"id":1,)", "unexpected end of JSON input"},
      {R"({"stars_count":1e400,)", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    Item item;
    Status read = Read(c.input, item);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.want);
    // True when the expected message does not begin with "json: ", the prefix that marks wrong
    // types and range errors in this table.
    const bool syntax = c.want.rfind("json: ", 0) != 0;
    // Ties the two entry points together: for a syntax error SyntaxError must give the same
    // message as Read, and for a wrong type it must give empty text, since such input is still
    // well-formed. For example, {"id":1} fails in Read but has no syntax error.
    EXPECT_EQ(detail::SyntaxError(c.input), syntax ? c.want : "");
  }
}

TEST(JsonRead, List) {
  struct Case {
    std::string input;
    std::vector<Item> want;
  };
  // In the last case the record is reused between elements, so the values "1", "t" and 3 of the
  // first must not show up in the null element or in the third, which names no link token.
  const Case cases[] = {
      {"null", {}},
      {"[]", {}},
      {" [ ] ", {}},
      // A null element is a fresh, empty record.
      {R"([{"id":"1","link_token":"t","stars_count":3},null,{"ID":"3","x":[{"y":1e400}]}])",
       {{"1", "", "", "t", 3}, {}, {"3", "", "", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Starts with an old element, so a read that appended to the list or left it alone on null
    // would fail the comparison.
    std::vector<Item> list{Item{"old", "", "", std::nullopt}};
    Status read = Read(c.input, list);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(list, c.want);
  }
}

TEST(JsonRead, ListErrors) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The message tells the level that failed: "into list" when the outer value is not an array,
  // "into record" when an element is not an object. The number of 310 nines is beyond the range of
  // double, yet it is reported as a wrong type and not as a range error.
  const Case cases[] = {
      {R"({"id":"1"})", "json: cannot read object into list"},
      {R"("x")", "json: cannot read string into list"},
      {R"(["x"])", "json: cannot read string into record"},
      {"[[]]", "json: cannot read array into record"},
      {R"([{"id":"1"},{"id":2}])", "json: cannot read number into text field \"id\""},
      {"[" + std::string(310, '9') + "]", "json: cannot read number into record"},
      {R"([{"id":"1"},)", "unexpected end of JSON input"},
      {R"([{"id":"1"}]])", "invalid character ']' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<Item> list;
    Status read = Read(c.input, list);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.want);
  }
}

// A list takes memory in proportion to its body: one of more elements than
// the body allows fails before any element is kept, and a syntax error
// after them still wins.
TEST(JsonRead, ListIsBoundedByItsBody) {
  // Builds an array of count empty objects, for a count of at least 1, followed by end. The length
  // is 3 * count plus that of end, so 20000 elements and "]" make 60001 bytes. The deduced return
  // type drops the reference that append gives, so the caller gets its own string.
  auto emptyElements = [](std::size_t count, std::string_view end) {
    std::string body = "[{}";
    for (std::size_t i = 1; i < count; ++i)
      body += ",{}";
    return body.append(end);
  };
  // These 3001 bytes allow 4 * 3001 + 1048576 = 1060580 bytes of elements, which holds 1000 items
  // as long as an Item takes no more than 1060 bytes.
  const std::string small = emptyElements(1000, "]");
  std::vector<Item> list;
  ASSERT_TRUE(Read(small, list));
  EXPECT_EQ(list.size(), 1000u);

  const std::string large = emptyElements(20000, "]");
  const std::size_t most = detail::MostElements(large.size(), sizeof(Item));
  // Makes sure the body really is over the bound. It allows 4 * 60001 + 1048576 = 1288580 bytes,
  // so an Item must take at least 65 bytes for 20000 of them not to fit; a much smaller Item would
  // need a larger count here.
  ASSERT_LT(most, 20000u);
  std::vector<Item> none;
  Status read = Read(large, none);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "json: list too long for a body of " +
                                      std::to_string(large.size()) + " bytes (more than " +
                                      std::to_string(most) + " elements)");
  // No capacity means that nothing was reserved or stored, which an empty size alone would not
  // show.
  EXPECT_EQ(none.capacity(), 0u);

  // The counting pass reaches the bad 'x' after 20000 good elements and returns its error before
  // the count is compared with the bound.
  read = Read(emptyElements(20000, ",x]"), list);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "invalid character 'x' looking for beginning of value");

  // Handing elements on one by one holds none of them: no bound.
  std::size_t seen = 0;
  ASSERT_TRUE(ReadEach<Item>(large, [&seen](const Item&) { ++seen; }));
  EXPECT_EQ(seen, 20000u);
}

// Elements are handed on one by one in a reused record. None is handed on
// after a wrong type; an error later in the input still fails the read after
// earlier elements were handed on.
TEST(JsonRead, Each) {
  struct Case {
    std::string input;
    std::vector<Item> seen;
    std::string error;  // empty: the read succeeds
  };
  // In the second case the wrong type comes after "name" was already read, and that element is
  // still not handed on, nor is the valid one behind it. In the last case both elements before the
  // syntax error have been handed on.
  const Case cases[] = {
      {R"([{"id":"1","name":"a","link_token":"t"},{"name":"b"},null])",
       {{"1", "a", "", "t"}, {"", "b", "", std::nullopt}, {}},
       ""},
      {R"([{"id":"1"},{"name":"b","id":2},{"id":"3"}])",
       {{"1", "", "", std::nullopt}},
       "json: cannot read number into text field \"id\""},
      {R"([{"id":"1"},"x",{"id":"3"}])",
       {{"1", "", "", std::nullopt}},
       "json: cannot read string into record"},
      {R"([{"id":"1"},{"id":"2"},x])",
       {{"1", "", "", std::nullopt}, {"2", "", "", std::nullopt}},
       "invalid character 'x' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<Item> seen;
    // The item must be copied here, as the reference points to the one record that is emptied and
    // filled again for the next element.
    Status read = ReadEach<Item>(c.input, [&seen](const Item& item) { seen.push_back(item); });
    EXPECT_EQ(read ? "" : read.error().message, c.error);
    EXPECT_EQ(seen, c.seen);
  }
}

// Nesting has no limit of its own and costs no stack: only the input's size
// bounds it.
TEST(JsonRead, DeepNesting) {
  // Deep enough that a reader calling itself once per level would be likely to run out of stack.
  const std::size_t depth = 1'000'000;
  const std::string open(depth, '['), close(depth, ']');
  Item item;
  // The "id" member after the nested value shows that the reader finds its way back to the outer
  // object and goes on filling fields.
  Status read = Read(R"({"x":)" + open + close + R"(,"id":"1"})", item);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(item.id, "1");
  read = Read(R"({"x":)" + open, item);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "unexpected end of JSON input");
  // The wrong type is known at the first bracket, but the rest must still be read through, because
  // a syntax error further on would take precedence.
  read = Read(open + close, item);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "json: cannot read array into record");
}

}  // namespace
}  // namespace kavri::config::json
