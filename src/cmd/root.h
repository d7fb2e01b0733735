// The root command and the process entry.
#pragma once

namespace kavri::cmd {

/// Performs one run of the program over the process arguments and returns the
/// exit status: 0 on success, 1 after a reported error.
int Execute(int argc, char** argv);

}  // namespace kavri::cmd
