// The `auth` group: logging in, logging out and the login status.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `auth` group and its commands.
std::unique_ptr<cmdline::Command> NewAuthCommand();

}  // namespace kavri::cmd
