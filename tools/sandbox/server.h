// The HTTP face of the sandbox: the JSON API under /api/v1 with bearer-token
// checks, and the files of the bare repositories for Git's "dumb" protocol.
#pragma once

#include <httplib.h>

#include "git_host.h"
#include "store.h"

namespace kavri::sandbox {

/// Installs every route on `server`. `git` may be null (no clones served).
/// With `log`, each request is written to standard error as one line.
void InstallRoutes(httplib::Server& server, Store& store, const GitHost* git, bool log);

}  // namespace kavri::sandbox
