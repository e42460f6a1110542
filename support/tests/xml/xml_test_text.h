// Texts and reads the XML tests share.
#pragma once

#include <string>

#include "support/xml/XMLUtil.h"
#include "support/xml/ZynXML.h"

namespace zyn::xmltest {

// What the writer puts before the root.
inline const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// A body behind a declaration, read as the product's XML data.
inline Element Parse(const std::string& body) { return ParseXMLData("<?xml version=\"1.0\"?>" + body); }

// A document behind a declaration, read as bytes.
inline Element Doc(const std::string& xml) { return ParseBytes("<?xml version=\"1.0\"?>\n" + xml); }

}  // namespace zyn::xmltest
