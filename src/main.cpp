/*
 * Hands the arguments to the command layer and returns its result.
 */
#include "cmd/root.h"

int main(int argc, char** argv) {
  return kavri::cmd::Execute(argc, argv);
}
