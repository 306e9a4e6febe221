// The AXF reader's small, forgiving XML reader: a tag tokenizer, element
// text and attribute lookups, entity decoding and number parsing. Names are
// compared without namespace prefix and without regard to ASCII case; no
// validation, no namespace resolution, no character references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace axf {

struct XmlToken {
  bool end_tag = false;
  bool empty_element = false;
  std::string_view name;  // local name, letter case as written
  // lower-cased local attribute name -> decoded value; one value per name
  std::vector<std::pair<std::string, std::string>> attributes;
  size_t begin = 0;  // offset of "<"
  size_t end = 0;    // offset after ">"
};

// The next tag at or after *pos; comments, processing instructions, CDATA
// sections and declarations yield none. False when no further tag can be read.
bool XmlNextToken(std::string_view doc, size_t* pos, XmlToken* token);
// First start or empty-element tag of that name.
bool XmlFindTag(std::string_view doc, std::string_view name, XmlToken* token);
// The attribute's value, or empty text.
std::string XmlAttribute(const XmlToken& token, std::string_view name);
// Decoded text of the first complete element of that name (children kept
// with their markup); empty when there is none. One pass over the document.
std::string XmlElementText(std::string_view doc, std::string_view name);
std::string XmlDecodeEntities(std::string_view text);

std::string_view XmlLocalName(std::string_view name);
std::string LowerCase(std::string_view text);
// Does a token name (local, any case) equal a lower-case asked name?
bool XmlNameIs(std::string_view token_name, std::string_view lower_name);

int64_t ParseI64(std::string_view text, int64_t def);
uint64_t ParseU64(std::string_view text, uint64_t def);

std::string PathLastPart(std::string_view path);
std::string JoinPath(std::string_view parent, std::string_view name, bool root);

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, size_t max);

}  // namespace axf
