// The `org` group: organizations of the account.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `org` group with list, create, view and rename.
std::unique_ptr<cmdline::Command> NewOrgCommand();

}  // namespace kavri::cmd
