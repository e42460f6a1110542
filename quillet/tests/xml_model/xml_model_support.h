// Small drivers for the element model and the values: a text recorder with a plain,
// readable rendering, a binary record writer and reader over the real value stream.
#pragma once

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "psio/TNPSBinDataReader.h"
#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSStream.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLNameSpaceMgr.h"

namespace xmlm_test {

inline std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Renders the calls: tags as <name ...> / <name .../> / </name>, attribute values with
// &, <, >, " escaped when the escaping operation was asked for, reals in their shortest
// form, binary values as "count:hex", element text as [text:...] and [cdata:...].
class TextRecorder : public TN_XMLTextOutput {
 public:
  std::string out;

  void WriteStartTag(const TN_XMLBasedObject& e) override { out += "<" + e.Name().local.Text(); }
  void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) override {
    out += " " + name.GetText(nullptr) + "=\"";
    value.WriteXML(*this);
    out += "\"";
  }
  void EndStartTag(const TN_XMLBasedObject&, uint32_t n) override { out += n == 0 ? "/>" : ">"; }
  void WriteEndTag(const TN_XMLBasedObject& e, uint32_t n) override {
    if (n != 0) out += "</" + e.Name().local.Text() + ">";
  }
  void WriteText(std::u16string_view t) override { out += "[text:" + Utf8(t) + "]"; }
  void WriteCDATA(std::u16string_view t) override { out += "[cdata:" + Utf8(t) + "]"; }
  void WriteRaw(std::string_view s) override { out += s; }
  void WriteEscaped(std::string_view s) override { Escape(std::string(s)); }
  void WriteEscaped(std::u16string_view s) override { Escape(Utf8(s)); }
  void WriteDouble(double v, bool blank) override {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (blank) out += ' ';
    out.append(buf, r.ptr);
  }
  void WriteBinaryValue(const uint8_t* bytes, size_t n) override {
    static const char* kHex = "0123456789abcdef";
    out += std::to_string(n) + ":";
    for (size_t i = 0; i < n; ++i) {
      out += kHex[bytes[i] >> 4];
      out += kHex[bytes[i] & 15];
    }
  }

 private:
  void Escape(const std::string& s) {
    for (char c : s) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
      }
    }
  }
};

inline constexpr uint8_t kStart = 1, kEnd = 2, kAttribute = 3, kText = 5;

// Binary records without namespace records: names go out with their registered prefixes.
class BinRecorder : public TN_XMLBinOutput {
 public:
  BinRecorder() : stream_(256, 256), values_(stream_) {}
  TNPSBinDataWriter& Values() override { return values_; }
  void WriteStartElement(const TN_XMLBasedObject& e) override {
    stream_.Put(kStart);
    e.Name().WriteBinary(values_, nullptr);
  }
  void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) override {
    stream_.Put(kAttribute);
    name.WriteBinary(values_, nullptr);
    value.WriteBinary(values_);
  }
  void WriteText(std::u16string_view t) override {
    stream_.Put(kText);
    values_.WriteUnicodeString(t);
  }
  void WriteEndElement(const TN_XMLBasedObject&) override { stream_.Put(kEnd); }
  std::string Bytes() const { return std::string(stream_.View()); }

 private:
  TNPS_StringOutputStream stream_;
  TNPSBinDataWriter values_;
};

// Reads records produced by BinRecorder (or written by hand). The document map knows
// every prefix given to Declare.
class BinSource : public TN_XMLBinInput {
 public:
  explicit BinSource(const std::string& bytes)
      : data_(bytes), stream_(data_.data(), data_.size(), false), values_(stream_) {}
  void Declare(TN_XMLNameSpaceEntry* entry) { doc_.addPrefix(entry->prefix, entry->uri); }

  TNPSBinDataReader& Values() override { return values_; }
  uint8_t PeekUChar() override { return values_.PeekUChar(); }
  uint8_t ReadUChar() override { return values_.ReadUChar(); }
  TNPSAtom ReadAtom() override {
    TNPSAtom a;
    values_.GetAtom(a, TNPSAtomMgr::Instance());
    return a;
  }
  TN_XMLDocNameSpaceMgr& NameSpaces() override { return doc_; }
  // Texts, integers and Booleans have a text form here; other kinds are skipped.
  bool GetXMLString(std::u16string& text) override {
    switch (values_.PeekUChar() & 0x1F) {
      case 19:
        values_.GetUnicodeString(text);
        return true;
      case 3: {
        int32_t v = 0;
        values_.GetSignedLong(v);
        std::string s = std::to_string(v);
        text.assign(s.begin(), s.end());
        return true;
      }
      case 1: {
        bool b = false;
        values_.GetBoolean(b);
        text = b ? u"true" : u"false";
        return true;
      }
      default:
        values_.SkipValue();
        return false;
    }
  }
  bool AtEnd() const { return values_.AtEnd(); }

  // Builds the tree of the records through the class registry, as the binary reader does.
  std::unique_ptr<TN_XMLBasedObject> ReadTree() {
    TN_XMLBasedObject* root = nullptr;
    TN_XMLBasedObject* current = nullptr;
    while (!AtEnd()) {
      uint8_t tag = ReadUChar();
      if (tag == kStart) {
        TNPSAtom prefix = ReadAtom();
        TNPSAtom local = ReadAtom();
        TN_XMLQName name = doc_.getName(prefix, local, current ? current->Name().ns : nullptr);
        TN_XMLBinFactory factory = TN_XMLClassRegistry::Instance().FindBinaryFactory(name);
        TN_XMLBasedObject* e =
            factory ? factory(name, *this) : new TN_XMLBasedObject_DOM(name, *this);
        if (current)
          current->xboAddChild(e);
        else
          root = e;
        current = e;
      } else if (tag == kEnd) {
        current->xboEndElement();
        current = current->Parent();
      } else if (tag == kText) {
        values_.GetUnicodeString(current->Text().value);
      } else {
        break;
      }
    }
    return std::unique_ptr<TN_XMLBasedObject>(root);
  }

 private:
  std::string data_;
  TNPS_StringInputStream stream_;
  TNPSBinDataReader values_;
  TN_XMLDocNameSpaceMgr doc_;
};

// A SAX attribute list built by hand.
class Attributes : public xercesc::AttributeList {
 public:
  Attributes(std::initializer_list<std::pair<std::u16string, std::u16string>> items)
      : items_(items) {}
  // Any range of name and value pairs that convert to texts.
  template <class It>
  Attributes(It first, It last) : items_(first, last) {}
  XMLSize_t getLength() const override { return items_.size(); }
  const XMLCh* getName(const XMLSize_t i) const override { return items_[i].first.c_str(); }
  const XMLCh* getType(const XMLSize_t) const override { return u"CDATA"; }
  const XMLCh* getValue(const XMLSize_t i) const override { return items_[i].second.c_str(); }
  const XMLCh* getType(const XMLCh* const) const override { return nullptr; }
  const XMLCh* getValue(const XMLCh* const) const override { return nullptr; }
  const XMLCh* getValue(const char* const) const override { return nullptr; }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> items_;
};

inline std::string ValueText(const XMLPD_Base& v) {
  TextRecorder r;
  v.WriteXML(r);
  return r.out;
}

inline TN_XMLQName Q(const char* text) {
  return TN_XMLNameSpaceMgr::instance().qualifiedName(text);
}

}  // namespace xmlm_test
