/*
 * Drives PromptReader with scripted input and compares what it returns, what it writes and how
 * often it reads. Each input is a list of chunks, so a line can share a read with another or be
 * spread over several. A reader is kept for all prompts of a case, because bytes read past one
 * newline must serve the next prompt. The secret and cap tests also look at the input's event
 * list, which shows when echo went off and came back.
 */
#include "console/prompt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_world.h"

namespace kavri::console {
namespace {

using fakes::ScriptedInput;
using fakes::StringStream;

TEST(PromptReader, Answers) {
  struct Case {
    const char* name;
    std::vector<ScriptedInput::Chunk> chunks;
    std::vector<std::string> want;  // one answer per prompt
  };
  // Longer than the 4096-byte buffer, so the answer has to be put together from more than one
  // fill.
  const std::string longLine(5000, 'x');
  // An ended or failed read yields the text so far, possibly empty, and not an error; after a
  // failure the next prompt reads on.
  const Case cases[] = {
      {"two lines in one buffer", {"host\ntoken\n"}, {"host", "token"}},
      {"crlf", {"h\r\nt\r\n"}, {"h", "t"}},
      {"lines split across reads", {"ho", "st\nto", "ken\n"}, {"host", "token"}},
      {"end without newline", {"abc"}, {"abc", ""}},
      {"empty input", {}, {"", ""}},
      {"empty lines", {"\n\r\n"}, {"", ""}},
      {"failure after some text", {"par", fakes::ReadFailure{}, "next\n"}, {"par", "next"}},
      {"ascii white space", {" \t\v\f a b \t\r\n"}, {"a b"}},
      {"unicode white space", {"\xc2\xa0\xe3\x80\x80tok\xe2\x80\x83\xc2\x85\n"}, {"tok"}},
      {"line longer than the buffer", {longLine + "\nnext\n"}, {longLine, "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedInput input{c.chunks};
    StringStream out;
    PromptReader reader(input, out);
    std::string expectedOut;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::string prompt = std::to_string(i) + ") ";
      expectedOut += prompt;
      EXPECT_EQ(reader.Prompt(prompt), c.want[i]);
    }
    // Only the prompts are written: Prompt adds no newline and does not repeat the answer.
    EXPECT_EQ(out.text, expectedOut);
  }
}

TEST(PromptReader, ReadsInBlocksOfTheBufferSize) {
  ScriptedInput input{{std::string(10000, 'a') + "\n"}};
  StringStream out;
  PromptReader reader(input, out);
  EXPECT_EQ(reader.Prompt("")->size(), 10000u);
  // The 10001 bytes include the newline, which arrives in the third read, so no fourth is needed.
  EXPECT_EQ(input.reads, 3u);  // 4096 + 4096 + 1809 bytes
}

TEST(PromptReader, SecretHidesEchoOnlyOnATerminal) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    ScriptedInput input{{"host\n token \n"}};
    input.terminal = terminal;
    // Writes go into the same list as the input's echo events, so their relative order can be
    // checked.
    fakes::CallbackStream out([&](std::string_view data) -> Result<std::size_t> {
      input.events.emplace_back(data);
      return data.size();
    });
    PromptReader reader(input, out);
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
    std::vector<ScriptedInput::Chunk> chunks;
    bool ok;
  };
  // The newline does not count: 65536 bytes plus a newline pass, while a 65537th byte fails
  // whether or not a newline follows.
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
      ScriptedInput input{c.chunks};
      input.terminal = terminal;
      StringStream out;
      PromptReader reader(input, out);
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
  ScriptedInput endless{{std::string(cap + 1, 'x'), std::string(1 << 20, 'x')}};
  StringStream out;
  PromptReader reader(endless, out);
  EXPECT_FALSE(reader.Prompt(""));
  // Sixteen reads of 4096 bytes reach the cap of 65536 and the seventeenth brings the byte beyond
  // it; the 1 MiB chunk must stay unread.
  EXPECT_LE(endless.reads, cap / PromptReader::kBufferSize + 1);
}

}  // namespace
}  // namespace kavri::console
