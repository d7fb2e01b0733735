// Test helper: "fetch URL" sends GET to URL through kavri's HTTP client and
// the platform's transport, then prints the status code on a line of its own
// followed by the body; on failure it prints the error and exits with 1.
#include "client/http.h"
#include "client/transport.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace kavri;
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (args.size() != 1) {
    (void)platform::WriteStderr("usage: fetch URL\n");
    return 2;
  }
  client::HttpClient http(client::NewSystemTransport(platform::ProcessEnvironment()));
  auto response = http.Send("GET", args[0], {}, std::nullopt);
  if (!response) {
    (void)platform::WriteStderr(response.error().message + "\n");
    return 1;
  }
  (void)platform::WriteStdout(std::to_string(response->status) + "\n" + response->body);
  return 0;
}
