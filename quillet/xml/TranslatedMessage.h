// Language-neutral messages of the server: a text identifier, a default text with
// placeholders "%^name^%" or "%^name:format^%", typed named parameters, an optional
// singular/plural choice at the first "|" and nested messages. Read from a record of typed
// values (psio/TNPSBinDataReader.h) and rendered to display text.
//
// Message record: one raw tag byte (4 string only, 5 message, 6 plural message), id
// (signed), default text (Unicode); tags 5 and 6: parameter count (unsigned) and for each
// parameter a name (ASCII string) and a value; tag 5 only: sub-message count (unsigned) and
// that many complete records. A parameter value is one raw tag byte, 1 signed, 2 unsigned,
// 3 double, 4 translated string (id, text), then the typed value; 5 or 6 is a nested
// message record whose tag it is.
//
// Failures are exceptions (TNK::Exception code 0 for the record's and rendering's own
// faults, TNPSException from the reader); a record nested deeper than kMaxDepth or a
// rendering that would take more than kMaxRenderWork units is refused, so hostile records
// can neither exhaust the stack nor run for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/TNKException.h"

class TNPSBinDataReader;

namespace TNK {
class Locale;
}

// An identifier (0: none) and the default text.
class TranslatedString {
 public:
  TranslatedString() = default;
  TranslatedString(int32_t id, TNK::WString text) : id_(id), text_(std::move(text)) {}

  // Record without a tag: id (signed), then the text (Unicode); later bytes are ignored.
  void fromData(TNPSBinDataReader& reader);
  void fromData(std::string_view bytes);

  class Translator;
  // The translator's text when one is given and the id is not 0, else the default text.
  TNK::WString substitute(const Translator* translator = nullptr) const;

  int32_t id() const { return id_; }
  const TNK::WString& text() const { return text_; }

 private:
  int32_t id_ = 0;
  TNK::WString text_;
};

// Supplies translated texts and the conventions to format with. The library itself never
// passes one: its entry points render default texts with the classic "C" conventions.
class TranslatedString::Translator {
 public:
  virtual ~Translator() = default;
  virtual TNK::WString Text(int32_t id, const TNK::WString& defaultText) const = 0;
  virtual bool UsesUSMeasure() const = 0;
  // Numbers of the named parameter are formatted with this locale; it must outlive the call.
  virtual const TNK::Locale& LocaleFor(const std::string& parameterName) const = 0;
};

class TranslatedMessage {
 public:
  using Translator = TranslatedString::Translator;

  // Told every placeholder that a parameter replaced.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void Replaced(const std::string& name, const TNK::WString& text) = 0;
  };

  class Param;

  // Messages and parameters nested deeper than this (through kind-5 parameters and
  // sub-messages alike) are refused by fromData.
  static constexpr int kMaxDepth = 100;
  // Units scanned plus units written plus parameter names compared by one rendering, each
  // message rendered counting for 64 more; beyond this it fails.
  static constexpr size_t kMaxRenderWork = size_t{1} << 25;
  // Decimals a length format may ask for; more fails (the classic formatter keeps its
  // fraction within 256 characters).
  static constexpr int32_t kMaxPrecision = 100;

  TranslatedMessage();
  TranslatedMessage(const TranslatedMessage& other);
  TranslatedMessage& operator=(const TranslatedMessage& other);
  TranslatedMessage(TranslatedMessage&& other) noexcept;
  TranslatedMessage& operator=(TranslatedMessage&& other) noexcept;
  ~TranslatedMessage();

  // Clears the parameters and sub-messages, then reads one message record.
  void fromData(TNPSBinDataReader& reader);
  // The record at the start of `bytes`; later bytes are ignored.
  void fromData(std::string_view bytes);

  // The rendered text; the message is not changed.
  TNK::WString substitute(const Translator* translator = nullptr,
                          Observer* observer = nullptr) const;

  bool plural() const { return plural_; }
  const TranslatedString& string() const { return string_; }
  const std::vector<Param>& params() const { return params_; }
  // Empty when the record has none.
  const std::vector<TranslatedMessage>& subMessages() const { return subMessages_; }

 private:
  friend class Param;
  struct RenderState;

  void read(TNPSBinDataReader& reader, int depth);
  void render(RenderState& state, TNK::WString& out) const;

  bool plural_ = false;
  TranslatedString string_;
  std::vector<Param> params_;
  std::vector<TranslatedMessage> subMessages_;
};

class TranslatedMessage::Param {
 public:
  enum Kind : int32_t {
    kNone = 0,  // not read yet
    kSigned = 1,
    kUnsigned = 2,
    kDouble = 3,
    kString = 4,
    kMessage = 5,
  };

  Param();
  explicit Param(std::string name);
  // Copies kinds 0-5.
  Param(const Param& other);
  // Copies kinds 1-5; a parameter not read yet cannot be assigned from.
  Param& operator=(const Param& other);
  Param(Param&& other) noexcept;
  Param& operator=(Param&& other) noexcept;
  ~Param();

  // Drops the old value and reads a new one (tag byte and value).
  void fromData(TNPSBinDataReader& reader);

  // The value as text: numbers plainly with an empty format, as a length otherwise
  // ("[_]unit[#precision];..."); strings and messages ignore the format.
  TNK::WString translate(std::string_view format, const Translator* translator = nullptr,
                         Observer* observer = nullptr) const;

  const std::string& name() const { return name_; }
  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Valid only for the matching kind.
  int32_t signedValue() const { return std::get<kSigned>(value_); }
  uint32_t unsignedValue() const { return std::get<kUnsigned>(value_); }
  double doubleValue() const { return std::get<kDouble>(value_); }
  const TranslatedString& stringValue() const { return *std::get<kString>(value_); }
  const TranslatedMessage& messageValue() const { return *std::get<kMessage>(value_); }

 private:
  friend class TranslatedMessage;
  using Value = std::variant<std::monostate, int32_t, uint32_t, double,
                             std::unique_ptr<TranslatedString>,
                             std::unique_ptr<TranslatedMessage>>;

  void setName(std::string name) { name_ = std::move(name); }
  void read(TNPSBinDataReader& reader, int depth);
  void render(std::string_view format, RenderState& state, TNK::WString& out) const;
  static Value copyValue(const Value& value);

  std::string name_;
  Value value_;
};

// The entry points' work: read one record from `bytes` and render it without a
// translator. True: `output` holds the text as standard UTF-8. False: `output` holds
// "Translated message error: " and the failure's description. Throws nothing but
// std::bad_alloc, when not even that text can be built.
bool TrMsgSubstituteUTF8(const void* bytes, size_t length, std::string& output);
bool TrStrSubstituteUTF8(const void* bytes, size_t length, std::string& output);

// The same renderings as wide text; failures are thrown.
TNK::WString TrMsgSubstituteString(std::string_view bytes);
TNK::WString TrStrSubstituteString(std::string_view bytes);
