#include "xml/TN_XMLBinParser.h"

#include <memory>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSStream.h"
#include "runtime/Calendar.h"
#include "runtime/TNKException.h"
#include "runtime/TNKTracer.h"
#include "xml/TN_Base64.h"
#include "xml/TN_NumberText.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLTextWriter.h"

using namespace TN_XMLBin;

namespace {

struct TreeDeleter {
  void operator()(TN_XMLBasedObject* root) const { TN_XMLBasedObject::DeleteTree(root); }
};
using Tree = std::unique_ptr<TN_XMLBasedObject, TreeDeleter>;

std::u16string Real(double value) {
  char buffer[kDoubleTextSize];
  int n = DoubleToText(buffer, value, 'f', 6);
  return WidenBytes(std::string_view(buffer, static_cast<size_t>(n)));
}

void AppendReal(std::string& out, double value) {
  char buffer[kDoubleTextSize];
  int n = DoubleToText(buffer, value, 'f', 6);
  out.append(buffer, static_cast<size_t>(n));
}

void AppendStamp(std::string& out, int (*format)(char*, size_t, uint32_t), uint32_t value) {
  char buffer[64];
  int n = format(buffer, sizeof buffer, value);
  TN_XMLTextWriter::AppendEscaped(out, std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

// A date or time of day as the calendar writes it.
std::u16string Stamp(int (*format)(char*, size_t, uint32_t), uint32_t value) {
  char buffer[64];
  int n = format(buffer, sizeof buffer, value);
  return WidenBytes(std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

}  // namespace

void TN_XMLBinParser::FormatError(const char* what) {
  TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__,
                 [&](std::ostream& out) { out << "TN_XMLBinParser::ParseXMLBin: " << what; });
  throw TNK::Exception(u"TN_XMLBinParser::ParseXMLBin: " + WidenBytes(what), 0);
}

void TN_XMLBinParser::TraceUnknownElement(const TN_XMLQName& name) {
  TNK::TraceSite(TNK::TRACE_UNKNOWN_ELEMENT, __LINE__, __FILE__, [&](std::ostream& out) {
    out << "XMLBIN Parse Unknown Element " << name.GetText(nullptr);
  });
}

void TN_XMLBinParser::TraceIncorrectTag() {
  TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__, [](std::ostream& out) {
    out << "TN_XMLBinParser::ParseXMLBin: Incorrect xmlTag";
  });
}

TN_XMLBinParser::TN_XMLBinParser(TNPS_InputStream& stream, TN_XMLDocNameSpaceMgr& nameSpaces)
    : TNPSBinDataReader(stream), nameSpaces_(nameSpaces), atomManager_(TNPSAtomMgr::Instance()) {}

bool TN_XMLBinParser::CheckHeader(TNPS_InputLease& lease, std::string_view magic) {
  bool found = false;
  bool major2 = false;
  lease.MatchMagic(magic, found, major2);
  if (found && !major2) {
    static constexpr char kText[] = "TN_XMLBinParser::TN_XMLBinParser: Incorrect MajorVersion";
    TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__,
                   [](std::ostream& out) { out << kText; });
    throw TNK::Exception(WidenBytes(kText), 0);
  }
  return found;
}

const TN_XMLNameSpaceEntry* TN_XMLBinParser::ReadNameSpaceRecord(
    const TN_XMLNameSpaceEntry* defaultNs) {
  TNPSAtom first = ReadAtom();
  TNPSAtom second = ReadAtom();
  std::u16string text;
  GetUnicodeString(text);
  if (!first.IsEmpty()) {
    nameSpaces_.addPrefix(second, XMLPD_URI(TN_URL::Parse(text)));
    return defaultNs;
  }
  // An empty default namespace ends the one in force (an element outside any namespace
  // below a namespaced one).
  return text.empty() ? nullptr : nameSpaces_.setDefault(XMLPD_URI(TN_URL::Parse(text)));
}

TN_XMLBasedObject* TN_XMLBinParser::ParseXMLBin(TNPS_InputStream& stream) {
  TN_XMLDocNameSpaceMgr nameSpaces;
  TN_XMLBinParser parser(stream, nameSpaces);
  TN_XMLClassRegistry& registry = TN_XMLClassRegistry::Instance();
  Tree root;
  TN_XMLBasedObject* current = nullptr;
  const TN_XMLNameSpaceEntry* defaultNs = nullptr;
  uint32_t depth = 0;

  while (!parser.AtEnd()) {
    switch (parser.PeekUChar()) {
      case XMLTAG_START_ELEMENT: {
        parser.ReadUChar();
        TNPSAtom prefix = parser.ReadAtom();
        TNPSAtom local = parser.ReadAtom();
        if (depth >= kXMLMaxDepth) FormatError("Document nested too deeply");
        TN_XMLQName name = nameSpaces.getName(prefix, local, defaultNs);
        TN_XMLClassListener* listener = registry.Listener();
        Tree element;
        if (TN_XMLBinFactory factory = registry.FindBinaryFactory(name)) {
          if (listener) listener->KnownElement(true, name);
          element.reset(factory(name, parser));
        } else {
          if (listener) listener->UnknownElement(true, name);
          TraceUnknownElement(name);
          element.reset(new TN_XMLBasedObject_DOM(name, parser));
        }
        TN_XMLBasedObject* added = element.get();
        if (current) {
          current->xboAddChild(added);
          element.release();
        } else {
          root = std::move(element);
        }
        current = added;
        defaultNs = added->Name().ns;
        ++depth;
        break;
      }
      case XMLTAG_END_ELEMENT:
        parser.ReadUChar();
        if (current == nullptr) FormatError("End record without open element");
        current->xboEndElement();
        current = current->Parent();
        defaultNs = current ? current->Name().ns : nullptr;
        --depth;
        break;
      case XMLTAG_NAMESPACE:
        parser.ReadUChar();
        defaultNs = parser.ReadNameSpaceRecord(defaultNs);
        break;
      case XMLTAG_TEXT:
        parser.ReadUChar();
        if (current == nullptr) FormatError("Text record without open element");
        parser.GetUnicodeString(current->Text().value);
        break;
      default:
        TraceIncorrectTag();
        return nullptr;
    }
  }
  return root.release();
}

bool TN_XMLBinParser::SkipUnconverted() {
  TNK::TraceSite(TNK::TRACE_WARNING, __LINE__, __FILE__, [](std::ostream& out) {
    out << "TN_XMLBinParser::GetXMLString unimplemented conversion";
  });
  SkipValue();
  return false;
}

bool TN_XMLBinParser::GetXMLString(std::u16string& text) {
  using namespace TNPSBinData;
  switch (KindOf(PeekUChar())) {
    case BD_ARRAY: {
      std::vector<double> values;
      GetDoubleArray2(values);
      std::u16string joined;
      for (size_t i = 0; i < values.size(); ++i) {
        if (i) joined += u' ';
        joined += Real(values[i]);
      }
      text = std::move(joined);
      return true;
    }
    case BD_BOOLEAN: {
      bool flag = false;
      GetBoolean(flag);
      text = flag ? u"true" : u"false";
      return true;
    }
    case BD_UNSIGNED: {
      uint32_t value = 0;
      GetUnsignedLong(value);
      text = WidenBytes(std::to_string(value));
      return true;
    }
    case BD_SIGNED: {
      int32_t value = 0;
      GetSignedLong(value);
      text = WidenBytes(std::to_string(value));
      return true;
    }
    case BD_REAL: {
      double value = 0;
      GetDouble(value);
      text = Real(value);
      return true;
    }
    case BD_DATE: {
      int32_t day = 0;
      std::u16string stored;
      GetDate(day, stored);
      text = stored.empty() ? Stamp(TNK::DateToText, static_cast<uint32_t>(day)) : stored;
      return true;
    }
    case BD_DATETIME: {
      uint32_t seconds = 0;
      std::u16string stored;
      GetDateTime(seconds, stored);
      text = stored.empty() ? Stamp(TNK::TimeToText, seconds) : stored;
      return true;
    }
    case BD_ATOMREF:
    case BD_ATOMDEF:
      text = WidenBytes(ReadAtom().Text());
      return true;
    case BD_ASCIISTRING: {
      std::string bytes;
      GetASCIIString(bytes);
      text = WidenBytes(bytes);
      return true;
    }
    case BD_BINARYSTRING: {
      std::string bytes;
      GetBinaryString(bytes);
      TNPS_StringOutputStream out(bytes.size() * 4 / 3 + 64, 8192);
      {
        TNPS_UTF8OutputWriter chars(&out, false);
        TN_XMLTextWriter writer(chars, false, 0, false);
        writer.WriteBinaryValue(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      text = WidenBytes(out.View());
      return true;
    }
    case BD_UNICODESTRING:
      GetUnicodeString(text);
      return true;
    default:
      return SkipUnconverted();
  }
}

bool TN_XMLBinParser::GetEscapedXMLString(std::string& escaped) {
  using namespace TNPSBinData;
  // Numbers need no escaping; every other text goes through the writer's escaping.
  switch (KindOf(PeekUChar())) {
    case BD_ARRAY:
      GetDoubleArray2(reals_);
      for (size_t i = 0; i < reals_.size(); ++i) {
        if (i) escaped += ' ';
        AppendReal(escaped, reals_[i]);
      }
      return true;
    case BD_BOOLEAN: {
      bool flag = false;
      GetBoolean(flag);
      escaped += flag ? "true" : "false";
      return true;
    }
    case BD_UNSIGNED: {
      uint32_t value = 0;
      GetUnsignedLong(value);
      escaped += std::to_string(value);
      return true;
    }
    case BD_SIGNED: {
      int32_t value = 0;
      GetSignedLong(value);
      escaped += std::to_string(value);
      return true;
    }
    case BD_REAL: {
      double value = 0;
      GetDouble(value);
      AppendReal(escaped, value);
      return true;
    }
    case BD_DATE: {
      int32_t day = 0;
      std::u16string stored;
      GetDate(day, stored);
      if (stored.empty())
        AppendStamp(escaped, TNK::DateToText, static_cast<uint32_t>(day));
      else
        TN_XMLTextWriter::AppendEscaped(escaped, stored);
      return true;
    }
    case BD_DATETIME: {
      uint32_t seconds = 0;
      std::u16string stored;
      GetDateTime(seconds, stored);
      if (stored.empty())
        AppendStamp(escaped, TNK::TimeToText, seconds);
      else
        TN_XMLTextWriter::AppendEscaped(escaped, stored);
      return true;
    }
    case BD_ATOMREF:
    case BD_ATOMDEF:
      TN_XMLTextWriter::AppendEscaped(escaped, ReadAtom().Text());
      return true;
    case BD_ASCIISTRING:
      GetASCIIString(bytes_);
      TN_XMLTextWriter::AppendEscaped(escaped, bytes_);
      return true;
    case BD_BINARYSTRING: {
      GetBinaryString(bytes_);
      escaped += std::to_string(bytes_.size());
      escaped += ' ';
      char buffer[4096];
      TN_Base64Encoder encoder(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size(), buffer,
                               sizeof buffer);
      while (size_t n = encoder.Encode()) TN_XMLTextWriter::AppendEscaped(escaped, std::string_view(buffer, n));
      while (size_t n = encoder.Finish()) TN_XMLTextWriter::AppendEscaped(escaped, std::string_view(buffer, n));
      return true;
    }
    case BD_UNICODESTRING:
      GetEscapedUnicodeString(escaped);
      return true;
    default:
      return SkipUnconverted();
  }
}

void TN_XMLBinParser::GetEscapedUnicodeString(std::string& escaped) {
  // Where the stream's bytes are what the UTF-16 form would give, they are escaped as
  // they stand.
  if (!GetUnicodeInPlace([&](std::string_view bytes, uint64_t units) {
        return TN_XMLTextWriter::AppendEscapedUTF8(escaped, bytes, units);
      }))
    TN_XMLTextWriter::AppendEscaped(escaped, GetUnicodeView());
}
