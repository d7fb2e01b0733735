#include "cmdline/completion_script.h"

#include <utility>
#include <vector>

#include "base/ascii.h"
#include "cmdline/completion_templates.h"

namespace kavri::cmdline {
namespace {

using Values = std::vector<std::pair<std::string_view, std::string>>;

// Replaces each "{{KEY}}" of `text` whose KEY is in `values`; any other text,
// braces included, is copied as it is.
std::string Fill(std::string_view text, const Values& values) {
  std::string out;
  // An eighth of headroom is only a guess to save reallocations; the string still grows when the
  // values need more.
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      break;
    }
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      break;
    }
    std::string_view key = text.substr(open + 2, close - open - 2);
    const std::string* value = nullptr;
    for (const auto& [name, v] : values) {
      if (name == key) {
        value = &v;
        break;
      }
    }
    // For an unknown key only the text up to and including "{{" is copied, and the search resumes
    // right behind it. A mark that starts inside the supposed key is thus still found: in "{{x
    // {{NAME}}" the first key reads "x {{NAME", and the second try fills NAME.
    if (value == nullptr) {
      out.append(text.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    out.append(text.substr(pos, open - pos));
    out.append(*value);
    // Continues after the mark in the template, so an inserted value is never searched for marks
    // itself.
    pos = close + 2;
  }
  // Copies the rest after the last mark, including an opening "{{" that has no "}}".
  out.append(text.substr(pos));
  return out;
}

// The program name as a shell identifier: "-" and ":" become "_".
std::string IdentifierForm(std::string_view program) {
  std::string out(program);
  for (char& c : out) {
    if (c == '-' || c == ':') {
      c = '_';
    }
  }
  return out;
}

}  // namespace

std::optional<Shell> ShellByName(std::string_view name) {
  if (name == "bash") {
    return Shell::kBash;
  }
  if (name == "zsh") {
    return Shell::kZsh;
  }
  if (name == "fish") {
    return Shell::kFish;
  }
  if (name == "powershell") {
    return Shell::kPowerShell;
  }
  return std::nullopt;
}

std::string ProgramEnvVar(std::string_view program, std::string_view suffix) {
  std::string out = std::string(program) + "_" + std::string(suffix);
  for (char& c : out) {
    c = ascii::Upper(c);
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      c = '_';
    }
  }
  return out;
}

std::string CompletionScript(Shell shell, std::string_view program,
                             std::string_view requestCommand) {
  Values values = {
      {"NAME", std::string(program)},
      {"REQUEST", std::string(requestCommand)},
      {"DIR_ERROR", std::to_string(kDirectiveError)},
      {"DIR_NOSPACE", std::to_string(kDirectiveNoSpace)},
      {"DIR_NOFILECOMP", std::to_string(kDirectiveNoFileComp)},
      {"DIR_FILTERFILEEXT", std::to_string(kDirectiveFilterFileExt)},
      {"DIR_FILTERDIRS", std::to_string(kDirectiveFilterDirs)},
      {"DIR_KEEPORDER", std::to_string(kDirectiveKeepOrder)},
  };
  std::string_view text;
  // A template key gets a value only if its shell's branch adds it; Fill would leave it in the
  // script otherwise.
  switch (shell) {
    case Shell::kBash:
    case Shell::kZsh:
      text = shell == Shell::kBash ? templates::kBash : templates::kZsh;
      values.emplace_back("ACTIVE_HELP_MARKER", std::string(kActiveHelpMarker));
      break;
    case Shell::kFish:
    case Shell::kPowerShell:
      text = shell == Shell::kFish ? templates::kFish : templates::kPowerShell;
      values.emplace_back("FUNC", IdentifierForm(program));
      values.emplace_back("ACTIVE_HELP_VAR", ProgramEnvVar(program, "ACTIVE_HELP"));
      values.emplace_back("DESCRIPTIONS_VAR", ProgramEnvVar(program, "COMPLETION_DESCRIPTIONS"));
      break;
  }
  return Fill(text, values);
}

}  // namespace kavri::cmdline
