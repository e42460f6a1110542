/*
 * Calls startup first, then hands the bare program name, the remaining arguments, an environment
 * and the standard streams to runZynDiag, whose result becomes the exit code.
 */
#include <filesystem>
#include <iostream>

#include "zyndiag/ZynDiag.h"
#ifdef ZYN_WITH_WINDOW
#include "zyndiag/window/zyndiag_gui.h"
#endif

int main(int argc, char** argv) {
  zyn::diag::startup();
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = std::filesystem::path(argc > 0 ? argv[0] : "zyndiag").filename().string();
  zyn::diag::DriverEnv env;
#ifdef ZYN_WITH_WINDOW
  env.runGUI = zyn::diag::runGUI;
#endif
  return zyn::diag::runZynDiag(program, args, env, std::cout, std::cerr);
}
