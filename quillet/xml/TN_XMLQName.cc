/*
 * Gives a qualified name its text and binary forms, and cuts raw name text into prefix and local
 * atoms. GetText decides whether a prefix shows, and WriteXML passes its result on as it stands.
 * WidenBytes turns single bytes into UTF-16 units.
 */
#include "xml/TN_XMLQName.h"

#include "psio/TNPSBinDataWriter.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLOutput.h"

std::string TN_XMLQName::GetText(const TN_XMLNameSpaceEntry* context) const {
  // An entry with an empty prefix also gives the bare local name; otherwise the text would start
  // with a lone colon.
  if (ns == nullptr || ns == context || ns->prefix.IsEmpty()) return local.Text();
  std::string text = ns->prefix.Text();
  text += ':';
  text += local.Text();
  return text;
}

void TN_XMLQName::WriteXML(TN_XMLTextOutput& out, const TN_XMLNameSpaceEntry* context) const {
  out.WriteRaw(GetText(context));
}

void TN_XMLQName::WriteBinary(TNPSBinDataWriter& out, const TN_XMLNameSpaceEntry* context) const {
  out.WriteAtom(ns == nullptr || ns == context ? TNPSAtom() : ns->prefix);
  out.WriteAtom(local);
}

std::pair<TNPSAtom, TNPSAtom> SplitQName(std::string_view text) {
  auto& mgr = TNPSAtomMgr::Instance();
  size_t colon = text.find(':');
  if (colon == text.npos) return {TNPSAtom(), mgr.FromString(text.data(), text.size())};
  // Only the first colon splits: a:b:c gives a and b:c.
  return {mgr.FromString(text.data(), colon),
          mgr.FromString(text.data() + colon + 1, text.size() - colon - 1)};
}

std::pair<TNPSAtom, TNPSAtom> SplitQName(std::u16string_view text) {
  auto& mgr = TNPSAtomMgr::Instance();
  size_t colon = text.find(u':');
  if (colon == text.npos) return {TNPSAtom(), mgr.FromString(text)};
  return {mgr.FromString(text.substr(0, colon)), mgr.FromString(text.substr(colon + 1))};
}

size_t WidenBytes(const char* bytes, size_t n, char16_t* units) {
  // The cast keeps byte 0xE9 at 0x00E9; a signed char would widen to 0xFFE9.
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
  return n;
}

std::u16string WidenBytes(std::string_view bytes) {
  std::u16string units(bytes.size(), u'\0');
  WidenBytes(bytes.data(), bytes.size(), units.data());
  return units;
}
