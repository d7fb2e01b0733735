// The `ssh-key` group: SSH public keys of the account.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `ssh-key` group and its commands.
std::unique_ptr<cmdline::Command> NewSshKeyCommand();

}  // namespace kavri::cmd
