// The `user` group: the account itself.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `user` group and its commands.
std::unique_ptr<cmdline::Command> NewUserCommand();

}  // namespace kavri::cmd
