// The top-level `status` command.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The `status` command of the root.
std::unique_ptr<cmdline::Command> NewStatusCommand();

}  // namespace kavri::cmd
