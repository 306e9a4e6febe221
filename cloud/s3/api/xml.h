// XML of S3 request and answer bodies, through TinyXML.
#pragma once

#include <tinyxml.h>

#include <memory>
#include <string>
#include <string_view>

namespace s3api::detail {

// Parses an answer body. TinyXML folds runs of blanks in text and drops
// blank-only text unless told otherwise through a process-wide switch that
// the configuration store relies on; so blanks in character data are passed
// as character references, which it keeps as they are. Keys such as
// "a  b" or " x" therefore arrive intact. Null when the text is not XML.
std::unique_ptr<TiXmlDocument> ParseXml(std::string_view text);

// Text of the first child element of that name, "" when absent.
std::string ChildText(const TiXmlElement* parent, const char* name);
// Text of the element itself, "" when it has none.
std::string ElementText(const TiXmlElement* element);

// A compact rendering (no declaration, no white space between elements).
std::string PrintXml(const TiXmlNode& node);

}  // namespace s3api::detail
