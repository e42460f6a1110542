// The four entry points and the module table behind initQuillet.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "module/QuilletFamilies.h"
#include "module/TN_XMLConvert.h"
#include "psio/TNPSStream.h"
#include "quillet/quillet.h"
#include "runtime/SystemExceptionHandler.h"
#include "xml/TN_XMLStartUp.h"
#include "xml/TranslatedMessage.h"

namespace {

// The callers run on several threads; the namespace registry relies on one call at a time.
std::mutex& CallLock() {
  static std::mutex lock;
  return lock;
}

// The crash filter goes in with the framework's own step, once per process; a host with
// a handler of its own switches it off with QUILLET_CRASH_FILTER=0.
void InstallCrashFilter() { TNK::SystemExceptionHandler::install(); }

void StartUp() { TN_XMLStartUp(QuilletFamilies(), &InstallCrashFilter); }

// A null data pointer with a runtime error means the result itself could not be allocated.
int Fill(QuilletResult* result, int kind, std::string_view bytes, int status) {
  result->kind = kind;
  result->length = 0;
  result->data = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
  if (result->data == nullptr) {
    result->kind = QUILLET_TEXT;
    return QUILLET_RUNTIME_ERROR;
  }
  std::memcpy(result->data, bytes.data(), bytes.size());
  result->data[bytes.size()] = 0;
  result->length = bytes.size();
  return status;
}

void FreeResult(QuilletResult* result) {
  if (result == nullptr) return;
  std::free(result->data);
  result->data = nullptr;
  result->length = 0;
}

// The single argument as bytes: text must be ASCII, byte strings pass as they are.
int TakeArgument(const char* function, const QuilletArg* args, size_t count, QuilletResult* result,
                 std::string_view& bytes) {
  if (args == nullptr || count != 1)
    return Fill(result, QUILLET_TEXT,
                std::string(function) + "() takes exactly one argument", QUILLET_TYPE_ERROR);
  const QuilletArg& arg = args[0];
  if ((arg.kind != QUILLET_BYTES && arg.kind != QUILLET_TEXT) ||
      (arg.data == nullptr && arg.length != 0))
    return Fill(result, QUILLET_TEXT,
                std::string(function) + "() argument must be text or a byte string",
                QUILLET_TYPE_ERROR);
  bytes = std::string_view(reinterpret_cast<const char*>(arg.data), arg.length);
  if (arg.kind == QUILLET_TEXT)
    for (size_t i = 0; i < bytes.size(); ++i)
      if (static_cast<unsigned char>(bytes[i]) >= 0x80)
        return Fill(result, QUILLET_TEXT,
                    "text argument holds a character outside ASCII at position " +
                        std::to_string(i),
                    QUILLET_ENCODING_ERROR);
  return QUILLET_OK;
}

// The shared frame of every entry point: `convert(input, fill)` returns the status.
template <class Convert>
int Call(const char* function, const QuilletArg* args, size_t count, QuilletResult* result,
         Convert&& convert) {
  if (result == nullptr) return QUILLET_TYPE_ERROR;
  try {
    std::string_view input;
    if (int status = TakeArgument(function, args, count, result, input)) return status;
    std::lock_guard<std::mutex> hold(CallLock());
    StartUp();
    // The streams read the caller's bytes in place: a copy would double the memory of a
    // conversion whose input is its largest part.
    if (input.data() == nullptr) input = std::string_view("", 0);
    return convert(input);
  } catch (...) {
    return Fill(result, QUILLET_TEXT, kTN_ParsingError, QUILLET_RUNTIME_ERROR);
  }
}

// `resultKind`: what a successful call gives back (the failure message is always text).
template <bool (*Convert)(const void*, size_t, std::string&), int resultKind = QUILLET_BYTES>
int Conversion(const char* function, const QuilletArg* args, size_t count, QuilletResult* result) {
  return Call(function, args, count, result, [&](std::string_view input) {
    std::string output;
    bool ok = Convert(input.data(), input.size(), output);
    return Fill(result, ok ? resultKind : QUILLET_TEXT, output,
                ok ? QUILLET_OK : QUILLET_RUNTIME_ERROR);
  });
}

// Documents of many megabytes: the conversion's own output block becomes the result.
template <bool (*Convert)(const void*, size_t, TNPS_StringOutputStream&)>
int DocumentConversion(const char* function, const QuilletArg* args, size_t count,
                       QuilletResult* result) {
  return Call(function, args, count, result, [&](std::string_view input) {
    TNPS_StringOutputStream output(kOutputStart, kOutputStep);
    bool ok = Convert(input.data(), input.size(), output);
    result->kind = ok ? QUILLET_BYTES : QUILLET_TEXT;
    result->length = output.Length();
    try {
      result->data = output.Release();
    } catch (const std::bad_alloc&) {
      // No room for the terminating byte: as when the result cannot be allocated.
      result->kind = QUILLET_TEXT;
      result->length = 0;
      result->data = nullptr;
      return QUILLET_RUNTIME_ERROR;
    }
    return ok ? QUILLET_OK : QUILLET_RUNTIME_ERROR;
  });
}

int FromBinary(const QuilletArg* args, size_t count, QuilletResult* result) {
  return DocumentConversion<XMLConvertFromBinary>("FromBinary", args, count, result);
}

int ToBinary(const QuilletArg* args, size_t count, QuilletResult* result) {
  return DocumentConversion<XMLConvertToBinary>("ToBinary", args, count, result);
}

int TrMsgSubstitute(const QuilletArg* args, size_t count, QuilletResult* result) {
  return Conversion<TrMsgSubstituteUTF8, QUILLET_TEXT>("TrMsgSubstitute", args, count, result);
}

int TrStrSubstitute(const QuilletArg* args, size_t count, QuilletResult* result) {
  return Conversion<TrStrSubstituteUTF8, QUILLET_TEXT>("TrStrSubstitute", args, count, result);
}

const QuilletMethod kMethods[] = {
    {"FromBinary", FromBinary, "Converts a binary xml data into a plain xml data"},
    {"ToBinary", ToBinary, "Converts a plain xml data into a binary xml data"},
    {"TrMsgSubstitute", TrMsgSubstitute, "Substitutes a translated message"},
    {"TrStrSubstitute", TrStrSubstitute, "Substitutes a translated string"},
};

const QuilletModule kModule = {QUILLET_API_VERSION, QUILLET_MODULE_NAME, "",
                               sizeof kMethods / sizeof kMethods[0], kMethods, FreeResult};

}  // namespace

extern "C" const QuilletModule* initQuillet(void) {
  try {
    std::lock_guard<std::mutex> hold(CallLock());
    StartUp();
  } catch (...) {
    return nullptr;
  }
  return &kModule;
}
