// The `org` group: organizations of the account.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `org` group and its commands.
std::unique_ptr<cmdline::Command> NewOrgCommand();

}  // namespace kavri::cmd
