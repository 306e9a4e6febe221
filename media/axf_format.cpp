// The AXF archive form: structure framing, texts and the XML documents.
#include "media/axf_format.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace axf {
namespace {

// Decimal text of a number. (std::to_string would export a libstdc++
// table from the shared library.)
std::string Dec(uint64_t v) {
  // A 64-bit value has at most 20 digits, so the digits and the terminator fit.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  return buf;
}

// Stores the low byte first by shifting, so the result is the same on hosts of either byte order:
// 0x1234 gives 34 12. Like its siblings it overwrites bytes in place, so the string must already
// reach past the field.
void PutU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; i++) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Writes neither a terminator nor padding. A shorter text relies on the field being zero already,
// which the structure builders ensure by creating their strings filled with '\0'. A longer one is
// cut at width bytes, and one of exactly width bytes fills the field with no zero after it.
void PutText(std::string& s, size_t at, size_t width, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(&s[at], text, n < width ? n : width);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only value is escaped; open and close go out as they stand, so they must be literal markup and
// never data.
void Line(std::string& out, int indent, const char* open, std::string_view value, const char* close) {
  out.append(static_cast<size_t>(indent), ' ');
  out += open;
  AppendXmlEscaped(out, value);
  out += close;
  out += '\n';
}

void Attribute(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendXmlEscaped(out, value);
  out += '"';
}

void FileLine(std::string& out, int indent, const TreeFile& f, uint64_t index) {
  out.append(static_cast<size_t>(indent), ' ');
  out += "<File";
  Attribute(out, "name", f.name);
  Attribute(out, "index", Dec(index));
  Attribute(out, "size", Dec(f.size));
  Attribute(out, "position", Dec(f.position));
  // Values and names are paired by position alone, so both arrays must keep the same order. An
  // empty value leaves its attribute out.
  for (size_t i = 0; i < kFileAttributeNames.size(); i++)
    if (!f.attributes[i].empty()) Attribute(out, kFileAttributeNames[i], f.attributes[i]);
  out += " />\n";
}

// Leaves the root element open; each document builder must append the matching closing tag itself.
void RootOpen(std::string& out, const char* element) {
  out += kXmlDeclaration;
  out += '<';
  out += element;
  out += " version=\"1\" xmlns=\"";
  AppendXmlEscaped(out, kXmlNamespace);
  out += "\">\n";
}

// Folders of the tree; children ordered by name in byte order (std::string
// compares as unsigned bytes, a prefix first).
struct Folder {
  std::map<std::string, std::unique_ptr<Folder>> children;
  // Borrowed pointers into the caller's list, which must stay alive and unmoved as long as the
  // tree is used. Subfolders, in contrast, are owned.
  std::vector<const TreeFile*> files;
};

// The shared counter numbers folders and files in one sequence, in the order they are written: a
// folder first, then its subfolders with their contents, then its own files. With a root holding
// file b and folder a, and a holding file c, the indexes are root 1, a 2, c 3, b 4. Changing the
// walk renumbers the entries.
void EmitFolder(std::string& out, const Folder& folder, const std::string& name, int depth, uint64_t* counter) {
  out.append(static_cast<size_t>(2 * depth), ' ');
  out += "<Folder";
  Attribute(out, "name", name);
  Attribute(out, "index", Dec((*counter)++));
  out += ">\n";
  for (const auto& [child_name, child] : folder.children) EmitFolder(out, *child, child_name, depth + 1, counter);
  // Files keep the order of the caller's list; only folders are sorted.
  for (const TreeFile* f : folder.files) FileLine(out, 2 * depth + 2, *f, (*counter)++);
  out.append(static_cast<size_t>(2 * depth), ' ');
  out += "</Folder>\n";
}

}  // namespace

// The whole view is compared, case included, so a name still carrying zero padding does not match.
bool IsStructureName(std::string_view name) {
  for (const char* n : kStructureNames)
    if (name == n) return true;
  return false;
}

// Dashes and braces are skipped wherever they stand, and exactly 32 hexadecimal digits of either
// case must remain. The result is built in a local, so *out keeps its old value on failure.
bool ParseUuidText(std::string_view text, Uuid* out) {
  Uuid u{};
  size_t digits = 0;
  for (char c : text) {
    if (c == '-' || c == '{' || c == '}') continue;
    int v = HexValue(c);
    if (v < 0 || digits >= 32) return false;
    // The first digit of a pair sets the high half and clears the low one, the second is merged
    // in: "a7" gives 0xA0, then 0xA7.
    u[digits / 2] = static_cast<uint8_t>(digits % 2 ? (u[digits / 2] | v) : (v << 4));
    digits++;
  }
  if (digits != 32) return false;
  *out = u;
  return true;
}

std::string UuidText(const Uuid& u) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < u.size(); i++) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 dashes
    // make the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[u[i] >> 4];
    s += kHex[u[i] & 0x0F];
  }
  return s;
}

std::string UtcTimeText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // The conversion fails when the year does not fit the structure; the epoch is returned then, so
  // callers still get well-formed text.
  if (!gmtime_r(&t, &tm)) return "1970-01-01T00:00:00Z";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Works byte by byte, which leaves multi-byte UTF-8 intact because its bytes are all 0x80 or
// above. Both quote characters are replaced, so the result suits attribute values as well as
// element text. Control characters and malformed sequences pass through; IsXmlSafeText is the test
// for those.
void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

// Accepts well-formed UTF-8 whose characters XML 1.0 allows. Tab, line feed and carriage return
// pass only when allow_space_controls is set; empty text passes.
bool IsXmlSafeText(std::string_view text, bool allow_space_controls) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && !(allow_space_controls && (c == '\t' || c == '\n' || c == '\r'))) return false;
      i++;
      continue;
    }
    size_t len;
    // min is the smallest code point that needs a sequence of this length. It exposes overlong
    // forms: C0 80 decodes to 0, which is below 0x80.
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut by the end of the text
    // would be read past it.
    if (len > n - i) return false;
    for (size_t k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Surrogates can be spelled in three bytes, so they need their own test: ED A0 80 decodes to
    // 0xD800 and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

std::string StructureHead(const char* name, uint64_t block_size, const Uuid& uuid, int64_t time,
                          uint64_t payload_length) {
  const size_t format_len = std::strlen(kPayloadFormat);
  // The fixed header is followed by a 2-byte length, the payload format text and the 8-byte
  // payload length. Zero filling matters, since PutText does not pad.
  std::string s(kHeaderSize + 2 + format_len + 8, '\0');
  PutText(s, hdr::kName, hdr::kNameSize, name);
  PutU32(s, hdr::kVersion, kStructureVersion);
  PutU64(s, hdr::kBlockSize, block_size);
  std::memcpy(&s[hdr::kUuid], uuid.data(), uuid.size());
  PutU64(s, hdr::kTime, static_cast<uint64_t>(time));
  PutText(s, hdr::kEncoding, hdr::kEncodingSize, kEncodingLabel);
  PutU16(s, hdr::kTextLength, 0);
  PutU16(s, kHeaderSize, static_cast<uint16_t>(format_len));
  std::memcpy(&s[kHeaderSize + 2], kPayloadFormat, format_len);
  PutU64(s, kHeaderSize + 2 + format_len, payload_length);
  return s;
}

std::string StructureFooter(const char* name, uint64_t block_size, uint64_t start) {
  std::string s(kFooterSize, '\0');
  PutText(s, ftr::kChecksumKind, ftr::kChecksumKindSize, kChecksumNone);
  PutText(s, ftr::kName, ftr::kNameSize, name);
  PutU64(s, ftr::kBlockSize, block_size);
  PutU64(s, ftr::kOffset, start);
  return s;
}

// Empty components vanish, so leading, doubled and trailing slashes have no effect: "/a//b/" gives
// folder "a" and name "b". A path with no component left, such as "" or "/", gets a placeholder
// name and no folders.
void SplitArchivePath(std::string_view path, std::vector<std::string>* folders, std::string* name) {
  folders->clear();
  name->clear();
  std::vector<std::string> parts;
  size_t i = 0;
  // i may equal the size, where find answers npos and the empty rest is ignored; the step past j
  // then ends the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) {
    *name = "unnamed";
    return;
  }
  *name = std::move(parts.back());
  // The last entry was moved from and has to go before the rest becomes the folder list.
  parts.pop_back();
  *folders = std::move(parts);
}

// Starts with a slash even without folders: "a", "b" and name "c" give "/a/b/c", a bare "c" gives
// "/c". The text is raw; escaping happens when it is written into XML.
std::string TreePath(const std::vector<std::string>& folders, const std::string& name) {
  std::string p;
  for (const std::string& f : folders) {
    p += '/';
    p += f;
  }
  p += '/';
  p += name;
  return p;
}

std::string MediumIdentifierXml(const ObjectParams& p) {
  std::string out;
  RootOpen(out, "MediumIdentifier");
  Line(out, 2, "<MediumLabel>", p.name, "</MediumLabel>");
  Line(out, 2, "<MediumUUID>", p.uuid_text, "</MediumUUID>");
  Line(out, 2, "<BlockSize>", Dec(p.chunk_size), "</BlockSize>");
  Line(out, 2, "<PreparedTime>", p.creation_time, "</PreparedTime>");
  Line(out, 2, "<Application>", p.application, "</Application>");
  // Left out when empty, whereas the elements above are written even with an empty value.
  if (!p.creator.empty()) Line(out, 2, "<MediumPreparer>", p.creator, "</MediumPreparer>");
  out += "  <ObjectCount>1</ObjectCount>\n</MediumIdentifier>\n";
  return out;
}

std::string ObjectHeaderXml(const ObjectParams& p) {
  std::string out;
  RootOpen(out, "ObjectHeader");
  Line(out, 2, "<UUID>", p.uuid_text, "</UUID>");
  Line(out, 2, "<ChunkSize>", Dec(p.chunk_size), "</ChunkSize>");
  Line(out, 2, "<CreationTime>", p.creation_time, "</CreationTime>");
  // The header repeats the creation time here, while ObjectFooterXml takes a separate instance
  // time. Likewise the footer position is -1 in the header and a real number in the footer.
  Line(out, 2, "<InstanceTime>", p.creation_time, "</InstanceTime>");
  out +=
      "  <CollectedSetSequence>1</CollectedSetSequence>\n"
      "  <PreviousObjectIndexPosition>-1</PreviousObjectIndexPosition>\n"
      "  <FooterPosition>-1</FooterPosition>\n"
      "  <PreviousHeaderPosition>-1</PreviousHeaderPosition>\n"
      "  <PreviousFooterPosition>-1</PreviousFooterPosition>\n";
  Line(out, 2, "<ObjectName>", p.name, "</ObjectName>");
  if (!p.description.empty()) Line(out, 2, "<ObjectDescription>", p.description, "</ObjectDescription>");
  out += "</ObjectHeader>\n";
  return out;
}

std::string FileFooterXml(const std::string& file_path, const TreeFile& f, uint64_t index,
                          const std::string& source_file) {
  std::string out;
  RootOpen(out, "FileFooter");
  Line(out, 2, "<FilePath>", file_path, "</FilePath>");
  // Shares FileLine with the object footer's tree, so both describe a file with the same
  // attributes. Here the index comes from the caller; the tree counts its own.
  FileLine(out, 2, f, index);
  if (!source_file.empty()) Line(out, 2, "<SourceFile>", source_file, "</SourceFile>");
  out += "</FileFooter>\n";
  return out;
}

std::string ObjectFooterXml(const ObjectParams& p, const std::string& instance_time, uint64_t footer_position,
                            const std::vector<TreeFile>& files) {
  std::string out;
  RootOpen(out, "ObjectFooter");
  Line(out, 2, "<UUID>", p.uuid_text, "</UUID>");
  Line(out, 2, "<ChunkSize>", Dec(p.chunk_size), "</ChunkSize>");
  Line(out, 2, "<CreationTime>", p.creation_time, "</CreationTime>");
  Line(out, 2, "<InstanceTime>", instance_time, "</InstanceTime>");
  out +=
      "  <CollectedSetSequence>1</CollectedSetSequence>\n"
      "  <PreviousObjectIndexPosition>-1</PreviousObjectIndexPosition>\n";
  Line(out, 2, "<FooterPosition>", Dec(footer_position), "</FooterPosition>");
  out +=
      "  <PreviousHeaderPosition>-1</PreviousHeaderPosition>\n"
      "  <PreviousFooterPosition>-1</PreviousFooterPosition>\n";
  Line(out, 2, "<Application>", p.application, "</Application>");
  if (!p.creator.empty()) Line(out, 2, "<CreatedBy>", p.creator, "</CreatedBy>");
  if (!p.description.empty()) Line(out, 2, "<ObjectDescription>", p.description, "</ObjectDescription>");
  Line(out, 2, "<ObjectName>", p.name, "</ObjectName>");
  out += "  <ChecksumTypes />\n  <FileTree>\n";

  Folder root;
  for (const TreeFile& f : files) {
    Folder* at = &root;
    for (const std::string& c : f.folders) {
      auto it = at->children.find(c);
      // Files that share a folder path meet in one node, created on first use. Nodes are held by
      // pointer, so at stays valid while siblings are added.
      if (it == at->children.end()) it = at->children.emplace(c, std::make_unique<Folder>()).first;
      at = it->second.get();
    }
    at->files.push_back(&f);
  }
  uint64_t counter = 1;
  // The counter starts at 1, so the root folder "/" takes index 1 even when there are no files.
  // Depth 2 indents it by four spaces, one level inside FileTree.
  EmitFolder(out, root, "/", 2, &counter);

  out += "  </FileTree>\n</ObjectFooter>\n";
  return out;
}

}  // namespace axf
