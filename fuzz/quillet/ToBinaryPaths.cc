// The two paths of both conversions on each input: XML text goes to binary XML (compressed
// and plain) and binary XML to XML text (at 6 and 10 decimals) without the element tree for
// generic content, and each must give the bytes, the status and the traces of the
// conversion through the tree. One conversion through the tree comes first, so that both
// see the registry after the input's namespaces entered it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "CompressedMutator.h"
#include "QuilletEntry.h"
#include "module/TN_XMLConvert.h"
#include "psio/TNPSStream.h"
#include "runtime/TNKTracer.h"

namespace {

// Every trace of a conversion, by level and text.
class TraceRecorder : public TNK::Tracer {
 public:
  TraceRecorder() {
    levelMask = -1;
    fuzz::Require(TNK::TracerList::Instance().Add("system", this), "trace channel taken");
  }
  ~TraceRecorder() override { TNK::TracerList::Instance().Remove("system"); }
  void trace(int32_t level, const std::string& message, int32_t, const char*) override {
    traces += std::to_string(level) + " " + message + "\n";
  }
  std::string traces;
};

struct Result {
  bool ok;
  std::string bytes;
  std::string traces;
};

Result Convert(const uint8_t* data, size_t size, uint32_t mode, bool tree) {
  TraceRecorder recorder;
  TNPS_StringOutputStream out(kOutputStart, kOutputStep);
  const bool ok = tree ? XMLConvertThroughTree(data, size, out, mode) : XMLConvert(data, size, out, mode);
  return {ok, std::string(out.View()), std::move(recorder.traces)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::QuilletEntry toBinary("ToBinary");  // the module's set-up: typed classes
  for (uint32_t mode : {SAVE_BINARY | SAVE_COMPRESSED, SAVE_BINARY, 0u, SAVE_TEN_DECIMALS}) {
    Convert(data, size, mode, true);
    const Result tree = Convert(data, size, mode, true);
    const Result direct = Convert(data, size, mode, false);
    fuzz::Require(tree.ok == direct.ok, "the paths differ in status:", tree.ok ? direct.bytes : tree.bytes);
    fuzz::Require(tree.bytes == direct.bytes, "the paths differ in bytes");
    fuzz::Require(tree.traces == direct.traces, "the paths differ in traces:", direct.traces);
  }
  return 0;
}
