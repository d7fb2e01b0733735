/*
 * Turns the argument list into an Options value in one pass from left to right, then checks the
 * rules that span several options. Each argument is split at its "=" if it has one, and two small
 * lambdas, made anew for each argument, either refuse a value or fetch it. The first error ends
 * the parse and is returned as a message for the user. A repeated option overwrites the earlier
 * value, except for --token, which collects its pairs in order.
 */
#include "options.h"

#include <charconv>
#include <optional>

namespace kavri::sandbox {
namespace {

// Accepts decimal digits only, from 0 to max. from_chars takes no leading space or plus sign and
// reports overflow through ec; for "80x" it stops at the "x", so end falls short of the end of the
// text and the result is nothing.
std::optional<std::size_t> ParseCount(const std::string& text, std::size_t max) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string UsageText() {
  return "Usage: kavri-sandbox --token TOKEN=USER [options]\n"
         "\n"
         "A local stand-in of the kavri service for tests, demos and benchmarks.\n"
         "Serves the JSON API under /api/v1 on 127.0.0.1 and the repositories it\n"
         "creates as Git repositories (\"dumb\" HTTP) at /OWNER/NAME.git. All state\n"
         "lives in memory. Prints \"listening on URL\" once ready; stops on SIGINT or\n"
         "SIGTERM.\n"
         "\n"
         "Besides the endpoints kavri uses, POST /api/v1/orgs/NAME/members with\n"
         "{\"username\": USER} (and optionally \"role\": \"member\" or \"owner\") lets an\n"
         "owner add a member to an organization.\n"
         "\n"
         "Options:\n"
         "  --token TOKEN=USER  accept TOKEN as the bearer token of account USER\n"
         "                      (repeatable; the first account gets seeded data)\n"
         "  --port N            port to listen on (default 0: any free port)\n"
         "  --cert FILE         serve HTTPS with this PEM certificate (needs --key)\n"
         "  --key FILE          PEM private key of the certificate\n"
         "  --data-dir DIR      keep the Git repositories in DIR (must be empty or\n"
         "                      missing; kept on exit); default: a temporary\n"
         "                      directory removed on exit\n"
         "  --seed-repos N      give the first account N repositories without Git\n"
         "                      data (for benchmarks)\n"
         "  --no-git            keep no Git data, serve no clones\n"
         "  --log               write one line per request to standard error\n"
         "  --help              show this text\n";
}

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Splits at the first "=" only: "--token=a=b=c" becomes the name "--token" with the value
    // "a=b=c". Short options such as -h are not split.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    auto flag = [&]() -> Status {
      if (inlineValue) {
        return Fail("option " + name + " takes no value");
      }
      return {};
    };
    // Without an inline value this takes the next argument and moves i past it, so call it once
    // per option. The next argument is taken whatever it looks like: "--port --log" fails with
    // "--log" as an invalid port.
    auto value = [&]() -> Result<std::string> {
      if (inlineValue) {
        return *inlineValue;
      }
      if (i + 1 >= args.size()) {
        return Fail("option " + name + " needs a value");
      }
      return args[++i];
    };

    if (name == "--help" || name == "-h") {
      if (auto ok = flag(); !ok) {
        return std::unexpected(ok.error());
      }
      options.help = true;
    } else if (name == "--no-git" || name == "--log") {
      if (auto ok = flag(); !ok) {
        return std::unexpected(ok.error());
      }
      if (name == "--log") {
        options.log = true;
      } else {
        options.git = false;
      }
    } else if (name == "--port" || name == "--seed-repos") {
      auto v = value();
      if (!v) {
        return std::unexpected(v.error());
      }
      bool isPort = name == "--port";
      auto n = ParseCount(*v, isPort ? 65535 : 10'000'000);
      if (!n) {
        return Fail("invalid value for " + name + ": " + *v);
      }
      if (isPort) {
        options.port = static_cast<int>(*n);
      } else {
        options.seedRepos = *n;
      }
    } else if (name == "--token") {
      auto v = value();
      if (!v) {
        return std::unexpected(v.error());
      }
      // The last "=" separates the two, so a token may contain "=" itself: "ab==joe" gives token
      // "ab=" and user "joe". Neither side may be empty.
      auto eq = v->rfind('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v->size()) {
        return Fail("invalid value for --token: " + *v + " (want TOKEN=USER)");
      }
      options.tokens.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (name == "--cert" || name == "--key" || name == "--data-dir") {
      auto v = value();
      if (!v) {
        return std::unexpected(v.error());
      }
      // An empty string in these fields means "not given" to Run, so an explicit empty value would
      // silently select the default.
      if (v->empty()) {
        return Fail("empty value for " + name);
      }
      if (name == "--cert") {
        options.cert = *v;
      } else if (name == "--key") {
        options.key = *v;
      } else {
        options.dataDir = *v;
      }
    } else {
      return Fail("unknown argument: " + args[i]);
    }
  }
  // Help needs no token, so the checks below are skipped; an invalid argument anywhere on the line
  // has already failed by now.
  if (options.help) {
    return options;
  }
  if (options.tokens.empty()) {
    return Fail("at least one --token TOKEN=USER is required");
  }
  // True when exactly one of the two is set.
  if (options.cert.empty() != options.key.empty()) {
    return Fail("--cert and --key go together");
  }
  return options;
}

}  // namespace kavri::sandbox
