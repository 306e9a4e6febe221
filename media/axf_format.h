// The AXF archive form shared by the reader and the writer: structure
// layout, structure names, limits, UUID and time texts, XML escaping, the
// four XML documents the writer produces and the file tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace axf {

// Structure layout: a fixed header, two length-prefixed texts, a
// length-prefixed payload, zero padding to the block size and a fixed footer.
constexpr size_t kHeaderSize = 110;
constexpr size_t kFooterSize = 576;
constexpr uint64_t kFixedSize = kHeaderSize + 2 + 8 + kFooterSize;  // 696

namespace hdr {
constexpr size_t kName = 0, kNameSize = 32;
constexpr size_t kVersion = 32;
constexpr size_t kBlockSize = 36;
constexpr size_t kUuid = 44, kUuidSize = 16;
constexpr size_t kTime = 60;
constexpr size_t kEncoding = 68, kEncodingSize = 40;
constexpr size_t kTextLength = 108;  // L1
}  // namespace hdr

namespace ftr {
constexpr size_t kChecksumKind = 0, kChecksumKindSize = 16;
constexpr size_t kChecksumValue = 16, kChecksumValueSize = 512;
constexpr size_t kName = 528, kNameSize = 32;
constexpr size_t kBlockSize = 560;
constexpr size_t kOffset = 568;
}  // namespace ftr

constexpr uint32_t kStructureVersion = 1;
constexpr uint64_t kDefaultChunkSize = 4096;
constexpr uint64_t kMinChunkSize = 1024;
// Largest block size either side accepts: above it every structure would be
// padded with terabytes of zeros.
constexpr uint64_t kMaxBlockSize = uint64_t{1} << 40;

// Namespace of the AXF XML schema of SMPTE ST 2034-1:2017, carried by the
// root element of every document.
constexpr const char* kXmlNamespace = "http://www.smpte-ra.org/ns/2034-1/2017";
constexpr const char* kPayloadFormat = "text/xml";
constexpr const char* kEncodingLabel = "UTF-8";
constexpr const char* kChecksumNone = "none";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Widths of the reader's text fields, less their terminating zero: texts the
// writer puts in an archive must fit them whole.
constexpr size_t kPathMax = 4095;
constexpr size_t kNameMax = 1023;
constexpr size_t kAttributeMax = 255;
constexpr size_t kUuidTextMax = 63;

constexpr const char* kMediumIdentifier = "AXF_MEDIUM_IDENTIFIER";
constexpr const char* kObjectHeader = "AXF_OBJECT_HEADER";
constexpr const char* kObjectFooter = "AXF_OBJECT_FOOTER";
constexpr const char* kFileFooter = "AXF_FILE_FOOTER";
// Every known structure name, in the order the reader tests them.
inline constexpr std::array<const char*, 10> kStructureNames = {"AXF_OBJECT_HEADER",
                                                                "AXF_OBJECT_FOOTER",
                                                                "AXF_OBJECT_METADATA",
                                                                "AXF_OBJECT_FILE_PAYLOAD_START",
                                                                "AXF_OBJECT_FILE_PAYLOAD_STOP",
                                                                "AXF_OBJECT_INDEX",
                                                                "AXF_OBJECT_FRAGMENT_HEADER",
                                                                "AXF_OBJECT_FRAGMENT_FOOTER",
                                                                "AXF_MEDIUM_IDENTIFIER",
                                                                "AXF_FILE_FOOTER"};
bool IsStructureName(std::string_view name);

// Zero bytes that make an unpadded length a whole number of blocks.
constexpr uint64_t PaddingFor(uint64_t unpadded, uint64_t block) {
  return block == 0 ? 0 : (block - unpadded % block) % block;
}

using Uuid = std::array<uint8_t, 16>;
// "-", "{" and "}" are skipped anywhere; exactly 32 hex digits must remain.
bool ParseUuidText(std::string_view text, Uuid* out);
// 8-4-4-4-12 lower-case form of the bytes in order.
std::string UuidText(const Uuid& u);

// "%04d-%02d-%02dT%02d:%02d:%02dZ" of seconds since 1970 (UTC).
std::string UtcTimeText(int64_t seconds);

// The five XML special characters become entities; every other byte passes.
void AppendXmlEscaped(std::string& out, std::string_view text);

// Well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF, no U+FFFE/U+FFFF) whose characters XML 1.0 admits. `allow_space_controls`
// lets tab, line feed and carriage return through (element text); names and
// attribute values take no control character at all.
bool IsXmlSafeText(std::string_view text, bool allow_space_controls);

// The 110-byte header, L2, the payload format and the payload length: what
// precedes the payload of a structure written by this library (L1 is 0).
std::string StructureHead(const char* name, uint64_t block_size, const Uuid& uuid, int64_t time,
                          uint64_t payload_length);
// The 576-byte footer.
std::string StructureFooter(const char* name, uint64_t block_size, uint64_t start);
// Unpadded length of a structure of this library with a payload of n bytes.
constexpr uint64_t StructureUnpadded(uint64_t payload_length) {
  return kFixedSize + 8 /* "text/xml" */ + payload_length;
}

// What the object-level documents carry.
struct ObjectParams {
  std::string uuid_text;
  uint64_t chunk_size = kDefaultChunkSize;
  std::string creation_time;
  std::string name;
  std::string description;
  std::string application;
  std::string creator;
};

// Optional attributes of a file, in their fixed order.
constexpr std::array<const char*, 9> kFileAttributeNames = {
    "owner",      "group",         "permission",         "processing",        "byte_order",
    "media_type", "creation_time", "last_modified_time", "last_accessed_time"};
using FileAttributes = std::array<std::string, 9>;

// One file as the documents describe it.
struct TreeFile {
  std::vector<std::string> folders;  // components from the root down
  std::string name;
  uint64_t size = 0;
  uint64_t position = 0;
  FileAttributes attributes;
};

// Splits an archive path at "/" (empty components dropped): the last
// component is the name, the others the folders; no component gives "unnamed".
void SplitArchivePath(std::string_view path, std::vector<std::string>* folders, std::string* name);
// "/" + folders + name joined by "/": the path a reader builds from the tree.
std::string TreePath(const std::vector<std::string>& folders, const std::string& name);

std::string MediumIdentifierXml(const ObjectParams& p);
std::string ObjectHeaderXml(const ObjectParams& p);
std::string FileFooterXml(const std::string& file_path, const TreeFile& f, uint64_t index,
                          const std::string& source_file);
std::string ObjectFooterXml(const ObjectParams& p, const std::string& instance_time, uint64_t footer_position,
                            const std::vector<TreeFile>& files);

}  // namespace axf
