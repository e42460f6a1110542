/*
 * Binds the program to the Quillet module, either opened from a file or handed over as a linked
 * table, and turns its C-style results into strings and exceptions. Both constructors pass the
 * table through the same check before storing it. The named operations then go through one generic
 * call, which finds the function by name, lends it the argument and maps its status code. The
 * module is not closed again, so the stored table pointer stays usable.
 */
#include "support/data/QuilletLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace zyn {

namespace {

constexpr const char* kFileName = "libQuillet.so";

// readlink writes no terminator, so the returned length sets the end of the text. The trailing
// slash stays: "/opt/app/tool" gives "/opt/app/", ready for a file name.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<size_t>(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

// The null test must come first, because the later tests read the table.
const QuilletModule* Checked(const QuilletModule* module, const std::string& origin) {
  if (module == nullptr || module->apiVersion != QUILLET_API_VERSION ||
      std::string_view(module->name) != QUILLET_MODULE_NAME)
    throw QuilletLoadError(origin + " did not give the module " QUILLET_MODULE_NAME);
  return module;
}

const QuilletModule* Open(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here with a message, not during a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw QuilletLoadError("cannot open " + path + ": " + (why ? why : "unknown error"));
  }
  auto init = reinterpret_cast<QuilletInitFunction>(dlsym(handle, "initQuillet"));
  if (init == nullptr) throw QuilletLoadError(path + " has no initQuillet");
  return Checked(init(), path);
}

}  // namespace

QuilletLoader& QuilletLoader::Instance() {
  // Initialisation runs once even with several threads; if it throws, the next call tries again.
  static QuilletLoader loader = [] {
    std::string beside = ExecutableFolder() + kFileName;
    if (access(beside.c_str(), R_OK) == 0) return QuilletLoader(beside);
    // A name without a slash makes dlopen search the library path.
    return QuilletLoader(kFileName);
  }();
  return loader;
}

QuilletLoader::QuilletLoader(const std::string& path) : module_(Open(path)) {}

QuilletLoader::QuilletLoader(const QuilletModule* module)
    : module_(Checked(module, "the linked library")) {}

std::string QuilletLoader::Call(std::string_view function, std::string_view argument,
                                bool asText) {
  const QuilletMethod* method = nullptr;
  for (size_t i = 0; i < module_->methodCount; ++i)
    if (function == module_->methods[i].name) method = &module_->methods[i];
  if (method == nullptr)
    throw QuilletTypeError("module " QUILLET_MODULE_NAME " has no function " +
                           std::string(function));
  if (asText)
    for (unsigned char c : argument)
      if (c >= 0x80) throw QuilletEncodingError("text argument holds a character outside ASCII");

  QuilletArg arg{asText ? QUILLET_TEXT : QUILLET_BYTES,
                 reinterpret_cast<const unsigned char*>(argument.data()), argument.size()};
  QuilletResult result{};
  int status = method->function(&arg, 1, &result);
  auto release = [this](QuilletResult* r) { module_->freeResult(r); };
  // The guard gives the result back to the module on every way out, including the throws below;
  // value is a copy made before that.
  std::unique_ptr<QuilletResult, decltype(release)> owned(&result, release);
  std::string value = result.data ? std::string(reinterpret_cast<const char*>(result.data),
                                                result.length)
                                  : std::string("Out of memory");
  switch (status) {
    case QUILLET_OK: return value;
    case QUILLET_ENCODING_ERROR: throw QuilletEncodingError(value);
    case QUILLET_TYPE_ERROR: throw QuilletTypeError(value);
    default: throw QuilletError(value);
  }
}

std::string QuilletLoader::FromBinary(std::string_view bytes) {
  return Call("FromBinary", bytes, false);
}

std::string QuilletLoader::FromBinaryText(std::string_view text) {
  return Call("FromBinary", text, true);
}

std::string QuilletLoader::ToBinary(std::string_view bytes) {
  return Call("ToBinary", bytes, false);
}

std::string QuilletLoader::TrMsgSubstitute(std::string_view blob) {
  return Call("TrMsgSubstitute", blob, false);
}

std::string QuilletLoader::TrStrSubstitute(std::string_view blob) {
  return Call("TrStrSubstitute", blob, false);
}

}  // namespace zyn
