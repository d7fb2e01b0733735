// The `repo` group: repositories of the account and its organizations.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `repo` group and its commands.
std::unique_ptr<cmdline::Command> NewRepoCommand();

}  // namespace kavri::cmd
