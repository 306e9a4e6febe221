// XML of S3 bodies through TinyXML.
#include "cloud/s3/api/xml.h"

#include <cstring>

#include "config/xml_guard.h"

namespace s3api::detail {

namespace {

// Copies a markup construct starting at text[i] ("<...>", comment, CDATA,
// processing instruction) unchanged; answers the index after it, or npos
// when it is not closed.
size_t SkipMarkup(std::string_view text, size_t i, std::string* out) {
  auto copy_to = [&](std::string_view end_mark) -> size_t {
    size_t end = text.find(end_mark, i);
    if (end == std::string_view::npos) return std::string_view::npos;
    end += end_mark.size();
    out->append(text.substr(i, end - i));
    return end;
  };
  if (text.compare(i, 4, "<!--") == 0) return copy_to("-->");
  if (text.compare(i, 9, "<![CDATA[") == 0) return copy_to("]]>");
  if (text.compare(i, 2, "<?") == 0) return copy_to("?>");
  // A tag: a ">" inside a quoted attribute value does not end it.
  char quote = 0;
  for (size_t j = i + 1; j < text.size(); ++j) {
    char c = text[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      out->append(text.substr(i, j + 1 - i));
      return j + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::unique_ptr<TiXmlDocument> ParseXml(std::string_view text) {
  std::string guarded;
  guarded.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  int depth = 0;  // blanks outside the root element are not character data
  while (i < text.size()) {
    char c = text[i];
    if (c == '<') {
      size_t next = SkipMarkup(text, i, &guarded);
      if (next == std::string_view::npos) return nullptr;
      const bool tag = text[i + 1] != '!' && text[i + 1] != '?';
      if (tag && text[i + 1] == '/')
        --depth;
      else if (tag && text[next - 2] != '/')
        ++depth;
      i = next;
      continue;
    }
    if (depth <= 0) {
      if (c == '\0') return nullptr;
      guarded += c;
      ++i;
      continue;
    }
    switch (c) {
      case ' ':
        guarded += "&#32;";
        break;
      case '\t':
        guarded += "&#9;";
        break;
      case '\n':
        guarded += "&#10;";
        break;
      case '\r':
        guarded += "&#13;";
        break;
      case '\0':
        return nullptr;
      default:
        guarded += c;
    }
    ++i;
  }
  auto doc = std::make_unique<TiXmlDocument>();
  if (!cfg::ParseXmlGuarded(&guarded, doc.get(), TIXML_ENCODING_UTF8) || doc->RootElement() == nullptr) return nullptr;
  return doc;
}

std::string ElementText(const TiXmlElement* element) {
  if (element == nullptr) return {};
  std::string out;
  // Text may come in several nodes (character data and CDATA).
  for (const TiXmlNode* n = element->FirstChild(); n != nullptr; n = n->NextSibling())
    if (const TiXmlText* t = n->ToText()) out += t->Value();
  return out;
}

std::string ChildText(const TiXmlElement* parent, const char* name) {
  if (parent == nullptr) return {};
  return ElementText(parent->FirstChildElement(name));
}

std::string PrintXml(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  node.Accept(&printer);
  return printer.Str();
}

}  // namespace s3api::detail
