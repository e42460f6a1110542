// zyndiag: the start-up wires the process-wide seams once, then runs the program.
#include <filesystem>
#include <iostream>

#include "support/core/Logger.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/ZynDiag.h"

int main(int argc, char** argv) {
  zyn::SetLoggerForm(zyn::LoggerForm::Older);
  zyn::SetProductXMLForm(zyn::ProductXMLForm::Diagnostics);
  // The library is opened when the first binary document needs it.
  zyn::SetBinaryXMLConverter([](std::string_view binary) { return zyn::QuilletLoader::Instance().FromBinary(binary); });
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = std::filesystem::path(argc > 0 ? argv[0] : "zyndiag").filename().string();
  zyn::diag::DriverEnv env;
  return zyn::diag::runZynDiag(program, args, env, std::cout, std::cerr);
}
