// The attribute records of a start record as the element objects read them.
#pragma once

#include <typeinfo>

#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLBinParser.h"
#include "xml/TN_XMLNameSpaceMgr.h"

template <class Typed>
void TN_XMLBasedObject_DOM::ReadAttributeRecords(TN_XMLBinInput& input, Typed&& typed) {
  // The parser is final: read through it, the record steps are inlined.
  if (typeid(input) == typeid(TN_XMLBinParser))
    ReadRecords(static_cast<TN_XMLBinParser&>(input), typed);
  else
    ReadRecords(input, typed);
}

template <class Input, class Typed>
void TN_XMLBasedObject_DOM::ReadRecords(Input& input, Typed& typed) {
  LazyListener listener;
  while (input.PeekUChar() == TN_XMLBin::XMLTAG_ATTRIBUTE) {
    input.ReadUChar();
    TNPSAtom prefix = input.ReadAtom();
    TNPSAtom local = input.ReadAtom();
    const TN_XMLQName name = input.NameSpaces().getName(prefix, local, Name().ns);
    if (!typed(name)) ReadUnknownAttribute(name, input, listener);
  }
  ShrinkUnknownAttributes();
}
