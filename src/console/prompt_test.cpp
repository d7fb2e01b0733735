#include "console/prompt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kavri::console {
namespace {

// Input that hands out the given chunks, one per read, then ends; a chunk
// "<error>" makes that read fail.
struct FakeInput {
  std::vector<std::string> chunks;
  std::size_t next = 0;
  std::size_t reads = 0;
  bool terminal = false;
  std::vector<std::string> events = {};  // echo switches and prompts, in order

  Input Make() {
    Input in;
    in.read = [this](char* buffer, std::size_t size) -> Result<std::size_t> {
      ++reads;
      if (next == chunks.size())
        return 0;
      std::string& chunk = chunks[next];
      if (chunk == "<error>") {
        ++next;
        return Fail("read /dev/stdin: input/output error");
      }
      std::size_t n = std::min(size, chunk.size());
      std::memcpy(buffer, chunk.data(), n);
      chunk.erase(0, n);
      if (chunk.empty())
        ++next;
      return n;
    };
    in.isTerminal = [this] { return terminal; };
    in.hideEcho = [this] { events.emplace_back("hide"); };
    in.restoreEcho = [this] { events.emplace_back("restore"); };
    return in;
  }
};

Sink Capture(std::string& out) {
  return [&out](std::string_view data) -> Result<std::size_t> {
    out.append(data);
    return data.size();
  };
}

TEST(PromptReader, Answers) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;  // one answer per prompt
  };
  const std::string longLine(5000, 'x');
  const Case cases[] = {
      {"two lines in one buffer", {"host\ntoken\n"}, {"host", "token"}},
      {"crlf", {"h\r\nt\r\n"}, {"h", "t"}},
      {"lines split across reads", {"ho", "st\nto", "ken\n"}, {"host", "token"}},
      {"end without newline", {"abc"}, {"abc", ""}},
      {"empty input", {}, {"", ""}},
      {"empty lines", {"\n\r\n"}, {"", ""}},
      {"failure after some text", {"par", "<error>", "next\n"}, {"par", "next"}},
      {"ascii white space", {" \t\v\f a b \t\r\n"}, {"a b"}},
      {"unicode white space", {"\xc2\xa0\xe3\x80\x80tok\xe2\x80\x83\xc2\x85\n"}, {"tok"}},
      {"line longer than the buffer", {longLine + "\nnext\n"}, {longLine, "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInput input{c.chunks};
    std::string out;
    PromptReader reader(input.Make(), Capture(out));
    std::string expectedOut;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::string prompt = std::to_string(i) + ") ";
      expectedOut += prompt;
      EXPECT_EQ(reader.Prompt(prompt), c.want[i]);
    }
    EXPECT_EQ(out, expectedOut);
  }
}

TEST(PromptReader, ReadsInBlocksOfTheBufferSize) {
  FakeInput input{{std::string(10000, 'a') + "\n"}};
  std::string out;
  PromptReader reader(input.Make(), Capture(out));
  EXPECT_EQ(reader.Prompt("")->size(), 10000u);
  EXPECT_EQ(input.reads, 3u);  // 4096 + 4096 + 1809 bytes
}

TEST(PromptReader, SecretHidesEchoOnlyOnATerminal) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    FakeInput input{{"host\n token \n"}};
    input.terminal = terminal;
    std::string out;
    Sink sink = Capture(out);
    PromptReader reader(input.Make(), [&](std::string_view data) {
      input.events.emplace_back(data);
      return sink(data);
    });
    EXPECT_EQ(reader.Prompt("Host: "), "host");
    EXPECT_EQ(reader.PromptSecret("Token: "), "token");
    if (terminal) {
      // Echo is off before the prompt shows.
      EXPECT_EQ(input.events,
                (std::vector<std::string>{"Host: ", "hide", "Token: ", "restore", "\n"}));
    } else {
      EXPECT_EQ(input.events, (std::vector<std::string>{"Host: ", "Token: "}));
    }
  }
}

TEST(PromptReader, LineLongerThanTheCapIsAnError) {
  const std::size_t cap = PromptReader::kMaxLine;
  const std::string capped(cap, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool ok;
  };
  const Case cases[] = {
      {"at the cap", {capped + "\n"}, true},
      {"at the cap, input ends", {capped}, true},
      {"one byte over", {capped + "y\n"}, false},
      {"one byte over, input ends", {capped + "y"}, false},
      {"over in a later read", {capped, "y\n"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool terminal : {false, true}) {
      FakeInput input{c.chunks};
      input.terminal = terminal;
      std::string out;
      PromptReader reader(input.Make(), Capture(out));
      Result<std::string> answer = terminal ? reader.PromptSecret("") : reader.Prompt("");
      if (c.ok) {
        EXPECT_EQ(answer, capped);
      } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "answer longer than 65536 bytes");
      }
      if (terminal) {  // the terminal gets its echo back either way
        EXPECT_EQ(input.events, (std::vector<std::string>{"hide", "restore"}));
      }
    }
  }
  // No more is read once the line is too long.
  FakeInput endless{{std::string(cap + 1, 'x'), std::string(1 << 20, 'x')}};
  std::string out;
  PromptReader reader(endless.Make(), Capture(out));
  EXPECT_FALSE(reader.Prompt(""));
  EXPECT_LE(endless.reads, cap / PromptReader::kBufferSize + 1);
}

}  // namespace
}  // namespace kavri::console
