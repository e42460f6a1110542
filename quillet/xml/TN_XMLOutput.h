// What element objects and value types need of the readers and writers that drive them.
//
// The element model and the values are written against these three interfaces only:
// TN_XMLTextWriter implements TN_XMLTextOutput, TN_XMLBinWriter implements TN_XMLBinOutput
// and TN_XMLBinParser implements TN_XMLBinInput. Tests drive the model with small
// recording implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "psio/TNPSKeyMgr.h"

class TN_XMLBasedObject;
class TN_XMLDocNameSpaceMgr;
class TNPSBinDataReader;
class TNPSBinDataWriter;
struct TN_XMLQName;
class XMLPD_Base;

// Indented XML text output. Texts are UTF-16 unless they say narrow.
class TN_XMLTextOutput {
 public:
  virtual ~TN_XMLTextOutput() = default;

  // Indentation, "<", the local name and the namespace declarations the element needs.
  virtual void WriteStartTag(const TN_XMLBasedObject& element) = 0;
  // A blank, the name relative to the current element's namespace, ="value's WriteXML".
  virtual void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) = 0;
  // count 0 closes the element as an empty-element tag; otherwise content follows and
  // WriteEndTag must be called with the same non-zero count.
  virtual void EndStartTag(const TN_XMLBasedObject& element, uint32_t contentCount) = 0;
  virtual void WriteEndTag(const TN_XMLBasedObject& element, uint32_t contentCount) = 0;
  // Element text escaped for content, then a line break; no indentation.
  virtual void WriteText(std::u16string_view text) = 0;
  virtual void WriteCDATA(std::u16string_view text) = 0;

  // Bytes that need no escaping (numbers, fixed words, names).
  virtual void WriteRaw(std::string_view narrow) = 0;
  // Attribute-value escaping.
  virtual void WriteEscaped(std::string_view narrow) = 0;
  virtual void WriteEscaped(std::u16string_view text) = 0;
  // Fixed-point text at the writer's precision, a blank first when asked.
  virtual void WriteDouble(double value, bool leadingBlank) = 0;
  // Decimal byte count, a blank, the Base64 text of the bytes.
  virtual void WriteBinaryValue(const uint8_t* bytes, size_t count) = 0;
  // A token's text with attribute-value escaping, as XMLPD_NMTOKEN writes it: its bytes
  // when all are from 0x1F to 0x7F, else its UTF-16 form.
  virtual void WriteEscapedToken(TNPSAtom token);
};

// Binary XML output. The typed values of a record go through Values(), which stays the
// same object for the writer's whole life.
class TN_XMLBinOutput {
 public:
  virtual ~TN_XMLBinOutput() = default;

  virtual TNPSBinDataWriter& Values() = 0;
  // Namespace records as needed, then the start record of the element.
  virtual void WriteStartElement(const TN_XMLBasedObject& element) = 0;
  // One attribute record: the name, then exactly one typed value (value.WriteBinary).
  virtual void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) = 0;
  virtual void WriteText(std::u16string_view text) = 0;
  virtual void WriteEndElement(const TN_XMLBasedObject& element) = 0;
};

// Binary XML input as an element sees it while it reads its own attribute records: the
// value stream positioned just after the element's start record, and the document's
// prefix map.
class TN_XMLBinInput {
 public:
  virtual ~TN_XMLBinInput() = default;

  virtual TNPSBinDataReader& Values() = 0;
  // Record-level access: the next byte without consuming it (throws at the end of the
  // data), the next byte, and the next atom interned into the process-wide manager.
  virtual uint8_t PeekUChar() = 0;
  virtual uint8_t ReadUChar() = 0;
  virtual TNPSAtom ReadAtom() = 0;
  // The running document's prefix map; never null while a document is read.
  virtual TN_XMLDocNameSpaceMgr& NameSpaces() = 0;
  // Reads the next typed value in full and gives its XML text form. False when the
  // value's kind has no text form: the value has then been skipped and `text` is unchanged.
  virtual bool GetXMLString(std::u16string& text) = 0;
};
