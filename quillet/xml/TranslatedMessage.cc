/*
 * Decodes message records into trees of strings, parameters and sub-messages, and renders those
 * trees to text. Both directions recurse between a message and its parameters: reading carries a
 * depth, rendering a shared RenderState with the translator, the observer and one work budget for
 * the whole tree. Rendering picks the plural half, replaces placeholders in one pass, then appends
 * the sub-messages. The UTF-8 entry points at the end wrap the wide ones and turn failures into an
 * error text and a false result.
 */
#include "xml/TranslatedMessage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "psio/TNPSBinDataReader.h"
#include "psio/TNPSException.h"
#include "psio/TNPSStream.h"
#include "runtime/LocaleSnapshot.h"
#include "runtime/TNKString.h"

namespace {

[[noreturn]] void Fail(const char16_t* text) { throw TNK::Exception(text, 0); }

constexpr const char16_t* kTypeCheck = u"TranslatedMessage::fromData type check";
constexpr const char16_t* kTooDeep = u"TranslatedMessage::fromData nesting too deep";
constexpr const char16_t* kBadParamTag = u"TranslatedMessage::Param::_debug not implemented";
constexpr const char16_t* kPluralError = u"TranslatedMessage::substitute Error in Plural";
constexpr const char16_t* kTooLong = u"TranslatedMessage::substitute text too long";
constexpr const char16_t* kBadKind = u"TranslatedMessage::Param::translate not implemented";
constexpr const char16_t* kBadPrecision =
    u"TranslatedMessage::Param::translate precision out of range";

// Length units of formats. Factor: the unit's size in points (1/72 inch).
struct LengthUnit {
  std::string_view name;
  int32_t textId;
  const char16_t* displayName;
  int system;     // 0 metric, 1 U.S., 2 neither
  int dimension;  // 0 no unit, 1 length
  bool isDefault;  // chosen for its system and dimension when a format names none that fits
  int32_t precision;
  double factor;
};

// "none" must stay the first entry: kNoUnit refers to it by position, and rendering recognises it
// by address.
constexpr LengthUnit kUnits[] = {
    {"none", 0, u"", 2, 0, true, 0, 1.0},
    {"pt", 17664, u"points", 2, 1, true, 1, 1.0},
    {"mm", 17662, u"mm", 0, 1, true, 1, 72.0 / 25.4},
    {"cm", 17663, u"cm", 0, 1, false, 1, 72.0 / 2.54},
    {"m", 17660, u"m", 0, 1, false, 1, 72000.0 / 25.4},
    {"micron", 35921, u"micron", 0, 1, false, 0, 72.0 / 25400.0},
    {"in", 17661, u"\"", 1, 1, true, 2, 72.0},
    {"ft", 17658, u"feet", 1, 1, false, 1, 864.0},
    {"mils", 17659, u"mils", 1, 1, false, 0, 0.072},
};
const LengthUnit& kNoUnit = kUnits[0];

const LengthUnit* FindUnit(std::string_view name) {
  for (const LengthUnit& unit : kUnits)
    if (unit.name == name) return &unit;
  return nullptr;
}

const TNK::Locale& LocaleOf(const TranslatedString::Translator* translator,
                            const std::string& name) {
  if (translator) return translator->LocaleFor(name);
  return TNK::LocaleSnapshot::Classic();
}

bool UsesUSMeasure(const TranslatedString::Translator* translator) {
  if (translator) return translator->UsesUSMeasure();
  return TNK::LocaleSnapshot::Classic().IsUSMeasure();
}

// The placeholder's inner text as the narrow bytes names are compared with.
std::string Narrow(std::u16string_view text) {
  // One byte per unit, the low one, so positions and length match the wide text.
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

// The count of a plural choice; false when the first parameter holds no number.
bool PluralCount(const std::vector<TranslatedMessage::Param>& params, int64_t& count) {
  if (params.empty()) return false;
  const TranslatedMessage::Param& first = params.front();
  switch (first.kind()) {
    case TranslatedMessage::Param::kSigned:
      count = first.signedValue();
      return true;
    case TranslatedMessage::Param::kUnsigned:
      // Read as a signed 32-bit number, as the count always was.
      count = static_cast<int32_t>(first.unsignedValue());
      return true;
    case TranslatedMessage::Param::kDouble: {
      double v = first.doubleValue();
      // NaN and values outside the 32-bit range are settled before the cast, which would be
      // undefined for NaN and for huge values. The cast truncates, so 1.9 counts as 1 and selects
      // the singular.
      count = std::isnan(v) ? 0 : v >= 2147483647.0 ? 2147483647
                                 : v <= -2147483648.0 ? -2147483648
                                                      : static_cast<int64_t>(v);
      return true;
    }
    default:
      return false;
  }
}

template <typename T>
T Get(TNPSBinDataReader& reader, void (TNPSBinDataReader::*get)(T&)) {
  T value{};
  (reader.*get)(value);
  return value;
}

}  // namespace

// ---- TranslatedString

void TranslatedString::fromData(TNPSBinDataReader& reader) {
  int32_t id = 0;
  TNK::WString text;
  reader.GetSignedLong(id);
  reader.GetUnicodeString(text);
  // The members change only after both reads have succeeded, so a reader exception leaves the old
  // string in place.
  id_ = id;
  text_ = std::move(text);
}

void TranslatedString::fromData(std::string_view bytes) {
  TNPS_StringInputStream stream(bytes.data(), bytes.size(), false);
  TNPSBinDataReader reader(stream);
  fromData(reader);
}

TNK::WString TranslatedString::substitute(const Translator* translator) const {
  if (translator && id_ != 0) return translator->Text(id_, text_);
  return text_;
}

// ---- rendering state

// What one message's rendering costs beyond its text, so that a deep fan-out of tiny
// messages exhausts the budget as fast as long texts do.
constexpr size_t kRenderCost = 64;

// Shared by one rendering and everything it renders on the way.
struct TranslatedMessage::RenderState {
  const Translator* translator;
  Observer* observer;
  size_t work = 0;

  void Spend(size_t units) {
    // Compared with what is left instead of adding first: work stays within the limit, so the
    // subtraction can't wrap, and a huge `units` can't overflow the sum.
    if (units > kMaxRenderWork - work) Fail(kTooLong);
    work += units;
  }
};

// ---- TranslatedMessage

TranslatedMessage::TranslatedMessage() = default;
TranslatedMessage::TranslatedMessage(const TranslatedMessage& other) = default;
TranslatedMessage::TranslatedMessage(TranslatedMessage&& other) noexcept = default;
TranslatedMessage& TranslatedMessage::operator=(TranslatedMessage&& other) noexcept = default;
TranslatedMessage::~TranslatedMessage() = default;

TranslatedMessage& TranslatedMessage::operator=(const TranslatedMessage& other) {
  if (this != &other) {
    // The copy is complete before the old content goes. A failure while copying leaves this
    // message as it was, and `other` may be one of its own sub-messages.
    TranslatedMessage copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void TranslatedMessage::fromData(TNPSBinDataReader& reader) { read(reader, 0); }

void TranslatedMessage::fromData(std::string_view bytes) {
  TNPS_StringInputStream stream(bytes.data(), bytes.size(), false);
  TNPSBinDataReader reader(stream);
  read(reader, 0);
}

void TranslatedMessage::read(TNPSBinDataReader& reader, int depth) {
  // The old content is dropped first, so a failed read leaves the message partly replaced, not
  // restored.
  params_.clear();
  subMessages_.clear();
  // The outermost record has depth 0, so depth 100 is still read and 101 fails before the
  // recursion goes further.
  if (depth > kMaxDepth) Fail(kTooDeep);
  const unsigned char tag = reader.PeekUChar();
  if (tag < 4 || tag > 6) Fail(kTypeCheck);
  reader.ReadUChar();
  plural_ = tag == 6;
  string_.fromData(reader);
  if (tag == 4) return;

  // Counts come from the record: nothing is reserved ahead of the data that backs them.
  uint32_t count = 0;
  reader.GetUnsignedLong(count);
  for (uint32_t i = 0; i < count; ++i) {
    Param& param = params_.emplace_back();
    std::string name;
    reader.GetASCIIString(name);
    param.setName(std::move(name));
    // A parameter adds no level by itself; only a message nested in it is read at depth + 1.
    param.read(reader, depth);
  }
  // A plural record ends after its parameters, which leaves its sub-message list empty.
  if (tag != 5) return;
  reader.GetUnsignedLong(count);
  for (uint32_t i = 0; i < count; ++i) subMessages_.emplace_back().read(reader, depth + 1);
}

TNK::WString TranslatedMessage::substitute(const Translator* translator,
                                           Observer* observer) const {
  // The budget belongs to one call: each substitute starts again from zero work.
  RenderState state{translator, observer};
  TNK::WString out;
  render(state, out);
  return out;
}

void TranslatedMessage::render(RenderState& state, TNK::WString& out) const {
  // Charged even for an empty message: at 64 units each, the limit of 2^25 admits at most 524288
  // messages.
  state.Spend(kRenderCost);
  const TNK::WString text = string_.substitute(state.translator);
  // Comes before the plural check, so a plural record with an empty text renders as nothing
  // instead of failing.
  if (text.empty() && subMessages_.empty()) return;

  std::u16string_view t = text;
  if (plural_) {
    int64_t count = 0;
    if (!PluralCount(params_, count)) Fail(kPluralError);
    const size_t bar = t.find(u'|');
    if (bar == std::u16string_view::npos) Fail(kPluralError);
    // Only a count of exactly 1 takes the left half: "file|files" gives "files" for 0, 2 and -1.
    // Later bars stay in the right half as text. The split precedes the replacement, so a bar
    // inside a parameter's value has no effect.
    t = count == 1 ? t.substr(0, bar) : t.substr(bar + 1);
  }
  state.Spend(t.size());

  // Without parameters the text is copied as it stands, placeholders included.
  if (params_.empty()) {
    out.append(t);
  } else {
    // The output is built in one pass, so inserted texts are never scanned again.
    size_t copied = 0;
    // `copied` marks the end of what has been output or replaced, `i` the scan position; the text
    // between them is still to be appended.
    size_t i = 0;
    while (i < t.size()) {
      if (t[i] != u'%' || i + 2 >= t.size() || t[i + 1] != u'^') {
        ++i;
        continue;
      }
      // The closing "%" is the first after the "^"; "^%" must end a non-overlapping inner
      // text, so "%^%" stays as it is.
      const size_t close = t.find(u'%', i + 2);
      if (close == std::u16string_view::npos || close < i + 3 || t[close - 1] != u'^') {
        // Only one unit is skipped, because a real placeholder may begin at the "%" just found: in
        // "%^a%^b^%" the attempt at 0 fails and the one at 3 finds "b".
        ++i;
        continue;
      }
      out.append(t.substr(copied, i - copied));
      // In "%^w:in#3^%" the closing "%" is at 9, so the inner text is the 6 units from 2,
      // "w:in#3"; the first colon splits it into name "w" and format "in#3". `format` is a view
      // into `inner`, which has to outlive the render call below.
      const std::string inner = Narrow(t.substr(i + 2, close - 1 - (i + 2)));
      const size_t colon = inner.find(':');
      const std::string name = inner.substr(0, colon);
      const std::string_view format =
          colon == std::string::npos ? std::string_view() : std::string_view(inner).substr(colon + 1);
      // With duplicate names the first parameter wins.
      const auto param = std::find_if(params_.begin(), params_.end(),
                                      [&](const Param& p) { return p.name() == name; });
      // Every name compared is work: many placeholders over many parameters would
      // otherwise take time quadratic in the record's size.
      state.Spend(static_cast<size_t>(param - params_.begin()) + (param != params_.end()));
      if (param != params_.end()) {
        // Rendered into a string of its own so that its length can be charged and the observer
        // sees just this value. Text from nested messages is charged again at each level it is
        // copied through.
        TNK::WString value;
        param->render(format, state, value);
        state.Spend(value.size());
        if (state.observer) state.observer->Replaced(name, value);
        out += value;
      }
      // Moves past the placeholder even when no parameter has its name, so an unknown placeholder
      // disappears from the output.
      i = copied = close + 1;
    }
    out.append(t.substr(copied));
  }

  // Sub-messages follow without a separator. Each uses its own parameters but draws on the same
  // budget.
  for (const TranslatedMessage& sub : subMessages_) sub.render(state, out);
}

// ---- TranslatedMessage::Param

TranslatedMessage::Param::Param() = default;
TranslatedMessage::Param::Param(std::string name) : name_(std::move(name)) {}
TranslatedMessage::Param::Param(const Param& other)
    : name_(other.name_), value_(copyValue(other.value_)) {}
// A moved-from string or message parameter keeps its kind while its pointer is null, so it must
// get a new value before it is read, copied or rendered.
TranslatedMessage::Param::Param(Param&& other) noexcept = default;
TranslatedMessage::Param& TranslatedMessage::Param::operator=(Param&& other) noexcept = default;
TranslatedMessage::Param::~Param() = default;

TranslatedMessage::Param& TranslatedMessage::Param::operator=(const Param& other) {
  if (this != &other) {
    if (other.kind() == kNone) Fail(kBadParamTag);
    // `other` may lie inside this parameter's own nested message, so its value and name are copied
    // before value_ is replaced and the old tree destroyed.
    Value value = copyValue(other.value_);
    name_ = other.name_;
    value_ = std::move(value);
  }
  return *this;
}

// Kind's enumerators double as the variant's alternative indices, so the two orders must change
// together. Strings and messages are held by unique_ptr and are cloned here, a message with its
// whole subtree.
TranslatedMessage::Param::Value TranslatedMessage::Param::copyValue(const Value& value) {
  switch (value.index()) {
    case kString:
      return std::make_unique<TranslatedString>(*std::get<kString>(value));
    case kMessage:
      return std::make_unique<TranslatedMessage>(*std::get<kMessage>(value));
    case kSigned:
      return std::get<kSigned>(value);
    case kUnsigned:
      return std::get<kUnsigned>(value);
    case kDouble:
      return std::get<kDouble>(value);
    default:
      return std::monostate();
  }
}

void TranslatedMessage::Param::fromData(TNPSBinDataReader& reader) { read(reader, 0); }

// `depth` is that of the message the parameter belongs to.
void TranslatedMessage::Param::read(TNPSBinDataReader& reader, int depth) {
  // A new value is stored only once it has been read completely, so a failed read leaves kind
  // kNone, which render refuses.
  value_ = std::monostate();
  const unsigned char tag = reader.PeekUChar();
  switch (tag) {
    case 1:
      reader.ReadUChar();
      value_.emplace<kSigned>(Get<int32_t>(reader, &TNPSBinDataReader::GetSignedLong));
      return;
    case 2:
      reader.ReadUChar();
      value_.emplace<kUnsigned>(Get<uint32_t>(reader, &TNPSBinDataReader::GetUnsignedLong));
      return;
    case 3:
      reader.ReadUChar();
      value_.emplace<kDouble>(Get<double>(reader, &TNPSBinDataReader::GetDouble));
      return;
    case 4: {
      reader.ReadUChar();
      auto string = std::make_unique<TranslatedString>();
      string->fromData(reader);
      value_.emplace<kString>(std::move(string));
      return;
    }
    case 5:
    case 6: {
      // The tag belongs to the nested record.
      auto message = std::make_unique<TranslatedMessage>();
      message->read(reader, depth + 1);
      // Tag 6 is stored as kMessage too; the nested message itself remembers that it is plural.
      value_.emplace<kMessage>(std::move(message));
      return;
    }
    default:
      Fail(kBadParamTag);
  }
}

TNK::WString TranslatedMessage::Param::translate(std::string_view format,
                                                 const Translator* translator,
                                                 Observer* observer) const {
  RenderState state{translator, observer};
  TNK::WString out;
  render(format, state, out);
  return out;
}

void TranslatedMessage::Param::render(std::string_view format, RenderState& state,
                                      TNK::WString& out) const {
  double v = 0;
  switch (kind()) {
    case kString:
      // Inserted as it is: placeholders in a translated string are not expanded, whereas a nested
      // message expands its own.
      out += stringValue().substitute(state.translator);
      return;
    case kMessage:
      messageValue().render(state, out);
      return;
    case kSigned:
      // A double holds every 32-bit integer exactly, so the length arithmetic below starts from
      // the true value.
      v = signedValue();
      break;
    case kUnsigned:
      v = unsignedValue();
      break;
    case kDouble:
      v = doubleValue();
      break;
    default:
      Fail(kBadKind);
  }

  const TNK::Locale& locale = LocaleOf(state.translator, name_);
  // Works from the stored value, not from `v`, so that integers go through the integer formatters
  // and get no decimals.
  auto plain = [&] {
    switch (kind()) {
      case kSigned:
        out += TNK::String::FromACP(locale.FormatInt(signedValue()));
        break;
      case kUnsigned:
        out += TNK::String::FromACP(locale.FormatUnsigned(unsignedValue()));
        break;
      default:
        out += TNK::String::FromACP(locale.FormatDouble(doubleValue(), 2, false));
        break;
    }
  };
  if (format.empty()) return plain();

  // Length: "[_]segment;segment;..." with segment "unit[#precision]". The first known unit
  // is the value's; the first that is "none" or of the user's system is shown.
  const bool bare = format.front() == '_';
  if (bare) format.remove_prefix(1);
  // Numbered as LengthUnit::system. Units of system 2 other than "none" can therefore give the
  // value's unit but are not picked as the shown one in the loop.
  const int system = UsesUSMeasure(state.translator) ? 1 : 0;
  const LengthUnit* source = nullptr;
  const LengthUnit* target = nullptr;
  int32_t precision = 0;
  // Example: "in#3;cm#2" with value 2. A metric user gets source in, target cm and precision 2,
  // hence 2 * 72 / (72 / 2.54) = 5.08; a U.S. user gets inches with 3 decimals.
  while (true) {
    const size_t end = format.find(';');
    std::string_view segment = format.substr(0, end);
    const size_t mark = segment.find('#');
    const LengthUnit* unit = FindUnit(segment.substr(0, mark));
    if (unit) {
      if (!source) source = unit;
      // "none" fits both systems: "in;none" shows a metric user 1 inch as 72, the bare number of
      // points.
      if (!target && (unit == &kNoUnit || unit->system == system)) {
        target = unit;
        precision = unit->precision;
        std::string digits(mark == std::string_view::npos ? std::string_view()
                                                          : segment.substr(mark + 1));
        int32_t parsed = 0;
        // ParseInt takes a C string and would not see past an embedded NUL, so such digits are
        // rejected. Digits that don't parse leave the unit's own precision in force.
        if (mark != std::string_view::npos && digits.find('\0') == std::string::npos &&
            locale.ParseInt(digits.c_str(), parsed))
          precision = parsed;
      }
    }
    if (end == std::string_view::npos) break;
    format.remove_prefix(end + 1);
  }
  // A format without any known unit says nothing about the value: shown as a plain number.
  if (!source) return plain();
  // No named unit fits the user's system, so its default unit of the same dimension is shown with
  // that unit's precision, not the format's: "cm#3" with value 2.54 gives a U.S. user 1 inch with
  // 2 decimals.
  if (!target) {
    for (const LengthUnit& unit : kUnits)
      if (unit.isDefault && unit.system == system && unit.dimension == source->dimension) {
        target = &unit;
        break;
      }
    if (!target) target = source;
    precision = target->precision;
  }
  if (precision > kMaxPrecision) Fail(kBadPrecision);

  // Converts by way of points: the source factor turns the value into points, the target factor
  // turns points into the shown unit.
  out += TNK::String::FromACP(locale.FormatDouble(v * source->factor / target->factor,
                                                  precision, false));
  if (!bare && target != &kNoUnit) {
    out += u' ';
    out += state.translator ? state.translator->Text(target->textId, target->displayName)
                            : TNK::WString(target->displayName);
  }
}

// ---- entry points

namespace {

// Standard UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUTF8(TNK::WString text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Steps over the low half of a valid pair, which the next round would otherwise take for an
      // unpaired surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text[i] = 0xFFFD;
    }
  }
  // Three bytes per unit are enough: a single unit needs at most 3 in UTF-8, and a surrogate pair
  // needs 4 for its two units.
  TNPS_StringOutputStream stream(text.size() * 3 + 16, 8192);
  {
    // The inner scope ends the writer before the stream's bytes are taken.
    TNPS_UTF8OutputWriter writer(&stream, false);
    writer.WriteText(text.data(), text.size());
  }
  return std::string(stream.View());
}

TNK::WString Describe(const TNK::Throwable& failure) {
  // Stream failures also carry a function and a code, giving "class: function: message (code n)";
  // an empty message is left out with its colon.
  if (auto* stream = dynamic_cast<const TNPSException*>(&failure)) {
    TNK::WString text(stream->getClassName());
    text += u": ";
    text += stream->function();
    if (!stream->message().empty()) text += u": " + stream->message();
    return text + u" (code " + TNK::String::FromInt(stream->code()) + u")";
  }
  return failure.toString();
}

template <TNK::WString (*Render)(std::string_view)>
bool SubstituteUTF8(const void* bytes, size_t length, std::string& output) {
  // Filled inside the handlers, while the exception still exists, and used after them.
  TNK::WString failure;
  try {
    output = ToUTF8(Render(std::string_view(static_cast<const char*>(bytes), length)));
    return true;
  } catch (const TNK::Throwable& e) {
    failure = Describe(e);
  } catch (const std::bad_alloc&) {
    failure = u"out of memory";
  } catch (...) {
    failure = u"unknown failure";
  }
  // Outside the try block, so running out of memory here reaches the caller. It also replaces
  // whatever `output` held before.
  output = "Translated message error: " + ToUTF8(std::move(failure));
  return false;
}

}  // namespace

TNK::WString TrMsgSubstituteString(std::string_view bytes) {
  TranslatedMessage message;
  // Without a translator, the record's own default texts are rendered with the classic locale.
  message.fromData(bytes);
  return message.substitute();
}

TNK::WString TrStrSubstituteString(std::string_view bytes) {
  TranslatedString string;
  string.fromData(bytes);
  return string.substitute();
}

bool TrMsgSubstituteUTF8(const void* bytes, size_t length, std::string& output) {
  return SubstituteUTF8<TrMsgSubstituteString>(bytes, length, output);
}

bool TrStrSubstituteUTF8(const void* bytes, size_t length, std::string& output) {
  return SubstituteUTF8<TrStrSubstituteString>(bytes, length, output);
}
