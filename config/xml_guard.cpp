// TinyXML parses behind zero-byte padding.
#include "config/xml_guard.h"

#include <cstring>
#include <new>

namespace cfg {

namespace {

// Longer than any step TinyXML takes from one byte it reads to the next
// (a four-byte sequence, or the three bytes a byte order mark test reads
// ahead).
constexpr size_t kTailPadding = 16;

}  // namespace

bool ParseXmlGuarded(std::string* text, TiXmlDocument* doc, TiXmlEncoding encoding) {
  if (text == nullptr || doc == nullptr) return false;
  if (std::memchr(text->data(), '\0', text->size()) != nullptr) return false;
  try {
    text->append(kTailPadding, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  doc->Parse(text->c_str(), nullptr, encoding);
  return !doc->Error();
}

}  // namespace cfg
