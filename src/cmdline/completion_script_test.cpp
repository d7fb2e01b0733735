/*
 * Generates scripts from the real embedded templates and searches them for text that must or must
 * not appear, rather than comparing whole scripts. The name helpers are checked with small tables
 * of inputs and results.
 */
#include "cmdline/completion_script.h"

#include <gtest/gtest.h>

#include <string>

namespace kavri::cmdline {
namespace {

constexpr Shell kShells[] = {Shell::kBash, Shell::kZsh, Shell::kFish, Shell::kPowerShell};

TEST(CompletionScriptTest, EveryPlaceholderIsFilled) {
  for (Shell shell : kShells) {
    for (const char* request : {"__complete", "__completeNoDesc"}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(shell)) + " " + request);
      std::string script = CompletionScript(shell, "kavri", request);
      // Fill copies the "{{" of a key it has no value for, so a template that uses an unsupplied
      // key is caught here.
      EXPECT_EQ(script.find("{{"), std::string::npos);
    }
  }
}

TEST(CompletionScriptTest, RequestNameIsTheOneGiven) {
  for (Shell shell : kShells) {
    SCOPED_TRACE(static_cast<int>(shell));
    // "__complete" is a prefix of "__completeNoDesc", so a search for the short name would match
    // in both scripts. Only the long name tells them apart.
    EXPECT_EQ(CompletionScript(shell, "kavri", "__complete").find("__completeNoDesc"),
              std::string::npos);
    EXPECT_NE(CompletionScript(shell, "kavri", "__completeNoDesc").find("__completeNoDesc"),
              std::string::npos);
  }
}

TEST(CompletionScriptTest, ZshScriptInstallsAsFunctionFile) {
  std::string script = CompletionScript(Shell::kZsh, "kavri", "__complete");
  // zsh's completion system reads the "#compdef" tag from the first line of a function file, so
  // nothing may come before it.
  EXPECT_EQ(script.substr(0, script.find('\n') + 1), "#compdef kavri\n");
  EXPECT_NE(script.find("compdef _kavri kavri\n"), std::string::npos);
}

TEST(CompletionScriptTest, FishAndPowerShellNameTheirOwnsWithIdentifierForm) {
  for (Shell shell : {Shell::kFish, Shell::kPowerShell}) {
    SCOPED_TRACE(static_cast<int>(shell));
    // The name holds both characters that the identifier form replaces, "-" and ":".
    std::string script = CompletionScript(shell, "my-tool:x", "__complete");
    EXPECT_NE(script.find("__my_tool_x_debug"), std::string::npos);
    EXPECT_EQ(script.find("__my-tool"), std::string::npos);
    EXPECT_NE(script.find("MY_TOOL_X_ACTIVE_HELP"), std::string::npos);
  }
}

TEST(CompletionScriptTest, ProgramEnvVar) {
  // The "." in "my-tool.v2" also becomes "_" here, unlike in the identifier form, which changes
  // only "-" and ":".
  struct Case {
    const char* program;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"kavri", "ACTIVE_HELP", "KAVRI_ACTIVE_HELP"},
      {"kavri", "COMPLETION_DESCRIPTIONS", "KAVRI_COMPLETION_DESCRIPTIONS"},
      {"my-tool.v2", "ACTIVE_HELP", "MY_TOOL_V2_ACTIVE_HELP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(ProgramEnvVar(c.program, c.suffix), c.want);
  }
}

TEST(CompletionScriptTest, ShellByName) {
  EXPECT_EQ(ShellByName("bash"), Shell::kBash);
  EXPECT_EQ(ShellByName("zsh"), Shell::kZsh);
  EXPECT_EQ(ShellByName("fish"), Shell::kFish);
  EXPECT_EQ(ShellByName("powershell"), Shell::kPowerShell);
  // Names match by exact case.
  EXPECT_EQ(ShellByName("Bash"), std::nullopt);
}

}  // namespace
}  // namespace kavri::cmdline
