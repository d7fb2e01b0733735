// The root command and the process entry.
#pragma once

#include <memory>

#include "cmdline/command.h"

namespace kavri::cmd {

/// The root command `kavri` with its groups and commands registered in the
/// order that root.cpp gives.
std::unique_ptr<cmdline::Command> NewRootCommand();

/// Performs one run of the program over the process arguments and returns the
/// exit status: 0 on success, 1 after a reported error.
int Execute(int argc, char** argv);

}  // namespace kavri::cmd
