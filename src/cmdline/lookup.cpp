/*
 * Walks down the command tree by the argument words, choosing at each level the first one that is
 * neither a flag nor a flag's value. The flags of the command reached so far decide that, so an
 * argument can be read differently one level down. Skipped arguments keep their order and go to
 * the caller with the command found.
 */
#include "cmdline/lookup.h"

#include "cmdline/quote.h"
#include "cmdline/suggest.h"

namespace kavri::cmdline {
namespace {

// Null means an unknown flag and gives false, so such a flag is taken to have a value.
bool HasBoolFlag(const Flag* flag) {
  return flag && flag->type == FlagType::kBool;
}

}  // namespace

std::size_t FirstCommandWord(const Command& cmd, const std::vector<std::string>& args) {
  const FlagSet& flags = cmd.Flags();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "--")
      break;
    if (arg.starts_with("--") && arg.find('=') == std::string::npos &&
        !HasBoolFlag(flags.Find(std::string_view(arg).substr(2)))) {
      i += 2;
    } else if (arg.size() == 2 && arg[0] == '-' && !HasBoolFlag(flags.FindShorthand(arg[1]))) {
      i += 2;
    } else if (arg.empty() || arg[0] == '-') {
      i += 1;
    } else {
      return i;
    }
  }
  // Not i, which is one too high when a flag that wants a value comes last.
  return args.size();
}

Result<Found> Lookup(Command& root, std::vector<std::string> args) {
  Command* current = &root;
  for (;;) {
    const std::size_t word = FirstCommandWord(*current, args);
    if (word >= args.size())
      break;
    Command* child = current->FindChild(args[word]);
    if (!child) {
      if (current == &root) {
        return Fail("unknown command " + Quote(args[word]) + " for " + Quote(root.Path()) +
                    SuggestionBlock(root, args[word]));
      }
      // Below the root, a word that names no child is left as a positional argument.
      break;
    }
    child->SetCalledAs(std::move(args[word]));
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(word));
    current = child;
  }
  return Found{current, std::move(args)};
}

}  // namespace kavri::cmdline
