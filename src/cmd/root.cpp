#include "cmd/root.h"

#include "platform/platform.h"

namespace kavri::cmd {

int Execute(int argc, char** argv) {
  platform::InitProcess();
  (void)platform::Arguments(argc, argv);
  return 0;
}

}  // namespace kavri::cmd
