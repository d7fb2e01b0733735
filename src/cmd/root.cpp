#include "cmd/root.h"

#include "client/transport.h"
#include "cmd/auth.h"
#include "cmd/org.h"
#include "cmd/repo.h"
#include "cmd/ssh_key.h"
#include "cmd/status.h"
#include "cmd/user.h"
#include "cmdline/run.h"
#include "platform/platform.h"
#include "platform/world.h"

namespace kavri::cmd {
namespace {

constexpr cmdline::CommandEntry kRoot = {.usage = "kavri",
                                         .summary = "Kavri CLI — manage your Kavri repositories"};

}  // namespace

std::unique_ptr<cmdline::Command> NewRootCommand() {
  std::unique_ptr<cmdline::Command> root = cmdline::Command::FromEntry(kRoot);
  root->AddChild(NewAuthCommand());
  root->AddChild(NewRepoCommand());
  root->AddChild(NewSshKeyCommand());
  root->AddChild(NewOrgCommand());
  root->AddChild(NewUserCommand());
  root->AddChild(NewStatusCommand());
  return root;
}

int Execute(int argc, char** argv) {
  platform::InitProcess();
  const platform::World world = platform::SystemWorld(client::NewSystemTransport);
  // Run reports what escapes a run; this catches the little outside it.
  try {
    if (cmdline::ExplorerGuard(world))
      return 1;
    std::unique_ptr<cmdline::Command> root = NewRootCommand();
    return cmdline::Run(*root, platform::Arguments(argc, argv), world) ? 0 : 1;
  } catch (...) {
    try {
      (void)platform::WriteAll(world.err, "Error: " + cmdline::CurrentExceptionMessage() + "\n");
    } catch (...) {
    }
  }
  return 1;
}

}  // namespace kavri::cmd
