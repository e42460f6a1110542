// What the fake server's servants share: the record, the JSON forms of IDL values, the
// per-operation faults and the servant that refuses what it does not serve.
#pragma once

#include <cstddef>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include <zynidl/Framework.h>
#include <zynidl/Utility.h>
// After the ORB's own headers: the operation name of a request.
#include <omniORB4/callHandle.h>

namespace zyn_fake {

using Json = nlohmann::ordered_json;

// One JSON object per line, appended; shared by every servant and thread.
class Recorder {
 public:
  explicit Recorder(const std::string& path) : out_(path, std::ios::app) {}
  void Write(const Json& line) {
    std::lock_guard<std::mutex> lock(mu_);
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

// Scenario texts (UTF-8) to the fake's native code set and back.
std::string ToNative(const std::string& utf8);
std::string FromNative(const char* s);
std::string EnumName(CORBA::TypeCode_ptr tc, CORBA::ULong v);
std::string Hex(const CORBA::Octet* p, size_t n);
// A dictionary value as {"<DictionaryElementType>": value} and back.
Json ValueToJson(const Utility::DictionaryValue& v);
Utility::DictionaryValue ValueFromJson(const Json& j);
Json DictToJson(const Utility::Dictionary& d);
Utility::Blob BlobOf(const std::string& bytes);
// A record line: the operation and the session identification it carried.
Json Line(const char* op, const Framework::SessionIdentification& sid);
// The scenario's fault of an operation ({} when none).
Json FaultOf(const Json& scenario, const std::string& op);
// The delay and exit faults, before any servant sees the request.
void DelayOrExit(const Json& scenario, Recorder& rec, const std::string& op);

// A servant that refuses every operation (the generated base) after the faults and a
// record line naming it.
template <class Base>
class FakePeer : public Base {
 public:
  FakePeer(std::string name, const Json& scenario, Recorder& rec) : name_(std::move(name)), scenario_(scenario), rec_(rec) {}
  CORBA::Boolean _dispatch(omniCallHandle& handle) override {
    const std::string op = handle.operation_name();
    DelayOrExit(scenario_, rec_, op);
    rec_.Write(Json{{"op", op}, {"servant", name_}});
    return Base::_dispatch(handle);
  }

 private:
  std::string name_;
  const Json& scenario_;
  Recorder& rec_;
};

}  // namespace zyn_fake
