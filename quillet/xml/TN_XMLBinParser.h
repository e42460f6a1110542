// Reader of binary XML (TN_XMLBinFormat.h) into a tree of element objects. Each element's
// class comes from the element-class registry; names without one become generic elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "psio/TNPSBinDataReader.h"
#include "xml/TN_XMLOutput.h"

class TN_XMLBasedObject;
class TN_XMLDocNameSpaceMgr;
class TNPS_InputLease;
struct TN_XMLNameSpaceEntry;
struct TN_XMLQName;

class TN_XMLBinParser final : public TNPSBinDataReader, public TN_XMLBinInput {
 public:
  // Reads `stream` from where it stands; neither argument is owned.
  TN_XMLBinParser(TNPS_InputStream& stream, TN_XMLDocNameSpaceMgr& nameSpaces);

  // True when the lease's window holds more bytes than `magic` and begins with it; the
  // magic and both version bytes are then consumed. A match whose major version is not 2
  // throws TNK::Exception. Nothing is consumed without a match.
  static bool CheckHeader(TNPS_InputLease& lease, std::string_view magic);

  // The record stream from the stream's position to its end. The root (owned by the caller)
  // also when elements are still open at the end; null for an empty body or an unknown
  // record type. An end or text record with no element open, and every failure of the
  // value stream, throw; the partial tree is deleted then.
  static TN_XMLBasedObject* ParseXMLBin(TNPS_InputStream& stream);

  // The traces and failures of ParseXMLBin, for readers of the same records.
  [[noreturn]] static void FormatError(const char* what);
  static void TraceUnknownElement(const TN_XMLQName& name);
  static void TraceIncorrectTag();
  // The rest of a namespace record, into the parser's prefix map. Returns the default
  // namespace in force after it (`defaultNs` unless the record declares the default).
  const TN_XMLNameSpaceEntry* ReadNameSpaceRecord(const TN_XMLNameSpaceEntry* defaultNs);

  TNPSBinDataReader& Values() override { return *this; }
  uint8_t PeekUChar() override { return TNPSBinDataReader::PeekUChar(); }
  uint8_t ReadUChar() override { return TNPSBinDataReader::ReadUChar(); }
  TNPSAtom ReadAtom() override {
    TNPSAtom atom(static_cast<const TNPSAtomRecord*>(nullptr));  // GetAtom sets it or throws
    GetAtom(atom, atomManager_);
    return atom;
  }
  TN_XMLDocNameSpaceMgr& NameSpaces() override { return nameSpaces_; }
  bool GetXMLString(std::u16string& text) override;
  // As GetXMLString, but the text is appended to `escaped` as the text writer escapes an
  // attribute value over UTF-8.
  bool GetEscapedXMLString(std::string& escaped);
  // A text value (GetUnicodeString), appended escaped as that.
  void GetEscapedUnicodeString(std::string& escaped);

 private:
  // A value of a kind without a text form: traced and skipped; false.
  bool SkipUnconverted();

  TN_XMLDocNameSpaceMgr& nameSpaces_;
  TNPSAtomMgr& atomManager_;
  std::vector<double> reals_;
  std::string bytes_;
};
