// A SOAP client built from a service description (document/literal, one wrapper element per
// operation whose children are the arguments in order, the answer's result in "return").
// Answers are read into the value model: a record is a dictionary in the order of its
// elements, a list type (a complex type whose only element repeats) a list, numbers and
// booleans by their schema type. Elements the description does not know stay in their
// record, nested ones too (children as a dictionary, repeated names as a list, leaves as
// text), and are written back the same way, so they go back to the portal unchanged.
// Answers are bounded in size and nesting; malformed XML fails that call. One call at a
// time.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/net/Http.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace groundwork {

// A SOAP fault; `code` is the numeric code of its detail, or -1 when it has none.
class SoapFault : public std::runtime_error {
 public:
  SoapFault(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A call that failed otherwise: no answer, a bad answer, an unknown operation.
class SoapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SoapParameter {
  std::string name;
  std::string type;  // local name of its type: "string", "QVXSession"
};

struct SoapOperation {
  std::string name;
  std::vector<SoapParameter> parameters;  // in order
  std::string resultType;                 // empty: no result
};

struct SoapTypes;  // the schema's types, private to the client

inline constexpr std::size_t kMaxSoapDepth = 64;

class SoapClient {
 public:
  // Reads the description (SoapError when it is not one) and sends every call to endpoint.
  SoapClient(const std::string& description, std::string endpoint, HttpTransport transport);
  ~SoapClient();
  SoapClient(const SoapClient&) = delete;
  SoapClient& operator=(const SoapClient&) = delete;

  const std::vector<SoapOperation>& operations() const { return operations_; }

  // Calls an operation with its arguments in the description's order (missing trailing ones
  // are sent empty). The result in the value model, none without one. Throws SoapFault,
  // SoapError, HttpError.
  zyn::Value call(const std::string& operation, const zyn::List& args);

  // With a logger, each request and answer goes to it at debug level, the text of every
  // element with one of the secret names masked (MaskSecret).
  void setTrace(std::shared_ptr<zyn::Logger> logger, std::vector<std::string> secretElements);

 private:
  std::string trace(std::string text) const;

  std::string endpoint_;
  std::string namespace_;
  HttpTransport transport_;
  std::unique_ptr<SoapTypes> types_;
  std::vector<SoapOperation> operations_;
  std::mutex callMutex_;
  std::shared_ptr<zyn::Logger> trace_;
  std::vector<std::string> secretElements_;
};

// A bearer token as logs show it: its first four characters, then "****".
std::string MaskSecret(const std::string& secret);
// The XML text with the content of every element of one of the names (with any prefix)
// masked.
std::string MaskElements(std::string xml, const std::vector<std::string>& names);

}  // namespace groundwork
