// Opens the library Quillet at run time by its module name and calls its four functions.
// Failures come back as exceptions: the library's own runtime error carries its message
// unchanged ("Parsing error", "Parsed empty object error", "Saving error", ...).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <quillet/quillet.h>

namespace zyn {

// The library's runtime error; what() is the library's message exactly.
class QuilletError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A text argument with a character outside ASCII; nothing was called.
class QuilletEncodingError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An argument the library cannot take.
class QuilletTypeError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The module file could not be opened or is not the library.
class QuilletLoadError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class QuilletLoader {
 public:
  // The module "libQuillet.so" beside the running executable, else on the library path;
  // opened on first use and kept open until the process ends. Throws QuilletLoadError.
  static QuilletLoader& Instance();
  // A given module file. Throws QuilletLoadError. The file stays loaded after destruction.
  explicit QuilletLoader(const std::string& path);
  // The module table of a library linked into the program (its initQuillet()), checked as
  // an opened module's is. Throws QuilletLoadError. The table must outlive the loader.
  explicit QuilletLoader(const QuilletModule* module);
  QuilletLoader(const QuilletLoader&) = delete;
  QuilletLoader& operator=(const QuilletLoader&) = delete;

  // Binary XML (plain or compressed) or XML text, to XML text (UTF-8).
  std::string FromBinary(std::string_view bytes);
  // The same with a text argument: it must be ASCII (QuilletEncodingError).
  std::string FromBinaryText(std::string_view text);
  // To compressed binary XML.
  std::string ToBinary(std::string_view bytes);
  // A serialised translated message or string, rendered as UTF-8 text.
  std::string TrMsgSubstitute(std::string_view blob);
  std::string TrStrSubstitute(std::string_view blob);

  // Any function of the module by name, with one argument of the given kind.
  std::string Call(std::string_view function, std::string_view argument, bool asText);

  const QuilletModule& Module() const { return *module_; }

 private:
  const QuilletModule* module_ = nullptr;
};

}  // namespace zyn
