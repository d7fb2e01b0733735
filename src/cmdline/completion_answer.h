// Answers of the hidden completion-request command: the candidates for the
// word under the cursor and the directive for the script, all derived from
// the command tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmdline/command.h"

namespace kavri::cmdline {

/// Candidates ("value" or "value\tdescription") and the directive bits of one
/// answer, and the error that was met on the way, if any.
struct Completions {
  std::vector<std::string> candidates;
  unsigned directive = 0;
  std::optional<std::string> error;
};

/// Completes the last of `words` under `root`, the words before it being the
/// preceding words of the command line. `words` must not be empty. Problems
/// (an unknown command, an unknown flag, a flag parse error) give no
/// candidates, directive 0 and the error's message.
Completions Complete(Command& root, std::vector<std::string> words);

/// How an answer is written.
struct AnswerOptions {
  bool descriptions = true;     ///< false drops the text from the first tab on
  bool dropActiveHelp = false;  ///< true removes the active-help lines
};

/// The texts of an answer, in the order they are written.
struct Answer {
  /// For standard error and the debug file: "[Debug] [Error] MESSAGE\n", or empty.
  std::string errorLine;
  /// For standard output: one line per candidate, then ":DIRECTIVE".
  std::string out;
  /// For standard error: "Completion ended with directive: WORDS\n".
  std::string closing;
};

/// Renders `completions` as the request writes them.
Answer RenderAnswer(const Completions& completions, const AnswerOptions& options);

/// The directive's words for the closing line: one per set bit, in bit order,
/// joined by ", "; "Default" when none is set.
std::string DirectiveText(unsigned directive);

}  // namespace kavri::cmdline
