// The XML side of the S3 and Azure listing pages: TinyXML reading a page
// with the character data of its elements kept exactly.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qv_cloud {

// Parses a page into doc. TinyXML folds runs of white space in character
// data into one blank and trims it at both ends, under a process-wide switch
// that the configuration store relies on; names such as "a  b.mov" or
// " lead.mov" must arrive as they are. So white space inside elements is
// handed to TinyXML as character references, which it decodes without
// folding (markup, comments, CDATA sections and the text outside the root
// element pass unchanged; CR LF and lone CR become LF, as an XML processor
// makes them). Documents nested deeper than a listing page ever is are
// refused before TinyXML, whose parser recurses per level. False when the
// text is not a well-formed document.
bool ParseListingXml(std::string_view text, TiXmlDocument* doc);

// The first child element of that name (of any name for a null name), or
// null.
const TiXmlElement* ChildElement(const TiXmlElement* parent, const char* name);
// The character data directly inside an element (text and CDATA joined);
// "" for a null element.
std::string ElementText(const TiXmlElement* element);
// A decimal u64 with optional surrounding blanks; 0 when the text is not one
// (or does not fit in 64 bits).
uint64_t ParseListSize(std::string_view text);

}  // namespace qv_cloud
