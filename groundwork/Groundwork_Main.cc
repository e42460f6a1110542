// The wizard program: the Roreruda line, with the error box as a window.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "groundwork/Groundwork.h"
#include "groundwork/window/ErrorBoxWindow.h"
#include "groundwork/window/GroundworkWizard.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "Groundwork_Main";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  groundwork::set_error_box(std::make_shared<groundwork::ErrorBoxWindow>());
  // The fonts check converts stored descriptions; the library opens with the first one.
  zyn::SetBinaryXMLConverter([](std::string_view b) { return zyn::QuilletLoader::Instance().FromBinary(b); });
  return groundwork::runMain(true, program, args, groundwork::runGUI, std::cout, std::cerr);
}
