// S3 answer bodies: the XML reader that keeps blanks in character data, and
// the element walks the client's result readers make, over arbitrary text.
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/s3/api/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = s3api::detail::ParseXml(text);
  if (!doc) return 0;
  const TiXmlElement* root = doc->RootElement();
  if (root == nullptr) __builtin_trap();  // the reader promises a root element
  std::string seen = s3api::detail::ElementText(root);
  seen += s3api::detail::ChildText(root, "Code");
  seen += s3api::detail::ChildText(root, "Message");
  for (const TiXmlElement* c = root->FirstChildElement("Contents"); c; c = c->NextSiblingElement("Contents")) {
    seen += s3api::detail::ChildText(c, "Key");
    seen += s3api::detail::ChildText(c, "Size");
  }
  for (const TiXmlElement* p = root->FirstChildElement("CommonPrefixes"); p;
       p = p->NextSiblingElement("CommonPrefixes"))
    seen += s3api::detail::ChildText(p, "Prefix");
  seen += s3api::detail::PrintXml(*doc);
  return seen.size() == ~size_t{0};
}
