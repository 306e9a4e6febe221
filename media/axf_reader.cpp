// The AXF reader: finds the structures of flat archives, decodes the object
// documents and lists the entries with the offsets of their bytes.
#include "media/axf_reader.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "media/axf_xml.h"

// Hosts read these records in place: their layout is part of the interface.
static_assert(sizeof(AxfEntryInfo) == 11648);
// The offsets also fix the text widths: path runs from 128 to 4224, which is 4096 bytes or
// kPathMax plus its zero, and name from 4224 to 5248, which is kNameMax plus its zero. Moving or
// resizing a field stops the build here instead of breaking hosts at run time.
static_assert(offsetof(AxfEntryInfo, index) == 8 && offsetof(AxfEntryInfo, position) == 16 &&
              offsetof(AxfEntryInfo, block_size) == 24 && offsetof(AxfEntryInfo, payload_offset) == 32 &&
              offsetof(AxfEntryInfo, size) == 40 && offsetof(AxfEntryInfo, aligned_size) == 48 &&
              offsetof(AxfEntryInfo, object_base) == 56 && offsetof(AxfEntryInfo, object_uuid) == 64 &&
              offsetof(AxfEntryInfo, path) == 128 && offsetof(AxfEntryInfo, name) == 4224 &&
              offsetof(AxfEntryInfo, target) == 5248 && offsetof(AxfEntryInfo, owner) == 9344 &&
              offsetof(AxfEntryInfo, group) == 9600 && offsetof(AxfEntryInfo, permission) == 9856 &&
              offsetof(AxfEntryInfo, processing) == 10112 && offsetof(AxfEntryInfo, byte_order) == 10368 &&
              offsetof(AxfEntryInfo, media_type) == 10624 && offsetof(AxfEntryInfo, creation_time) == 10880 &&
              offsetof(AxfEntryInfo, last_modified_time) == 11136 &&
              offsetof(AxfEntryInfo, last_accessed_time) == 11392);
static_assert(sizeof(AxfObjectInfo) == 632);
static_assert(offsetof(AxfObjectInfo, name) == 64 && offsetof(AxfObjectInfo, type) == 320 &&
              offsetof(AxfObjectInfo, object_base) == 576 && offsetof(AxfObjectInfo, header_offset) == 584 &&
              offsetof(AxfObjectInfo, footer_offset) == 592 && offsetof(AxfObjectInfo, chunk_size) == 600 &&
              offsetof(AxfObjectInfo, footer_position) == 608 && offsetof(AxfObjectInfo, header_position) == 616 &&
              offsetof(AxfObjectInfo, collected_set_sequence) == 624);

namespace {

constexpr uint64_t kMaxOffset = 9223372036854775807ull;  // positions are signed 64-bit in the file layer
// Largest single request, 64 MiB, which keeps every piece within the 32-bit count that Read takes.
constexpr uint64_t kReadPiece = 64ull << 20;
constexpr size_t kFolderDepth = 4096;  // folders nested deeper share their parent's path

const char kErrNoSize[] = "Could not determine input file size.";
const char kErrNoEntries[] =
    "No AXF file entries found. This reader expects a flat, unencrypted SMPTE ST 2034-1 AXF object with readable "
    "XML ObjectFooter/FileTree or FileFooters.";
const char kErrFragments[] =
    "Entries were found, but AXF fragment headers/footers were also seen. This flat reader does not reconstruct "
    "multi-medium spanned payloads.";
const char kErrOutside[] = "Some entries lie beyond the end of the archive file; their payload offset is unknown (0).";
const char kErrBudget[] =
    "The AXF listing is incomplete: the archive holds more entries than the reader keeps in memory.";

// The three number readers assemble little-endian values byte by byte, so p needs no alignment and
// the host's byte order does not matter.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
// A field filled to its full width carries no terminating zero, so the width has to bound the
// search as well as the zero.
std::string FieldText(const unsigned char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n]) n++;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// First offset in [from, n) where "AXF_" begins, or n. Every structure name
// starts so; file contents make up most of an archive and are searched too,
// so this runs over nearly every byte. The vector loops test the first and
// the last of the four bytes for 16 or 32 offsets at once and confirm the
// rare hits one by one.
size_t FindAxfPrefixScalar(const unsigned char* p, size_t i, size_t n) {
  // Also finishes the tails the vector loops leave. Fewer than four remaining bytes, or a start at
  // or past n, gives n, meaning not found.
  for (; i + 4 <= n; i++)
    if (p[i] == 'A' && p[i + 1] == 'X' && p[i + 2] == 'F' && p[i + 3] == '_') return i;
  return n;
}

#if defined(__x86_64__)
// The target attribute lets this one function use AVX2 while the rest is built for the base
// processor, so it may be called only after the processor check in FindAxfPrefix.
__attribute__((target("avx2"))) size_t FindAxfPrefixAvx2(const unsigned char* p, size_t i, size_t n) {
  const __m256i a = _mm256_set1_epi8('A'), u = _mm256_set1_epi8('_');
  // Each round loads 32 bytes at i and 32 more at i + 3, so 35 bytes must remain. The test of n
  // comes first because n - 35 would wrap round to a huge number for a short buffer.
  while (n >= 35 && i <= n - 35) {
    __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), a),
                                 _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 3)), u));
    unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(m));
    // Bits are taken from the lowest upwards and cleared one by one, so the first confirmed hit is
    // also the smallest offset, as the callers need.
    while (bits) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(bits));
      if (p[k + 1] == 'X' && p[k + 2] == 'F') return k;
      bits &= bits - 1;
    }
    // Nothing is skipped between rounds: offset i + 31 was tested too, its fourth byte at i + 34
    // being the last byte loaded.
    i += 32;
  }
  return FindAxfPrefixScalar(p, i, n);
}
#endif

size_t FindAxfPrefixSse2(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8('A'), u = _mm_set1_epi8('_');
  // The same scheme with 16 offsets a round: 16 bytes plus the shift of 3 makes 19 that must
  // remain.
  while (n >= 19 && i <= n - 19) {
    __m128i m = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), a),
                              _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 3)), u));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    while (bits) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(bits));
      if (p[k + 1] == 'X' && p[k + 2] == 'F') return k;
      bits &= bits - 1;
    }
    i += 16;
  }
#endif
  return FindAxfPrefixScalar(p, i, n);
}

size_t FindAxfPrefix(const unsigned char* p, size_t from, size_t n) {
#if defined(__x86_64__)
  // The processor is asked once, on the first search, and the answer is kept for all later ones.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FindAxfPrefixAvx2(p, from, n);
#endif
  return FindAxfPrefixSse2(p, from, n);
}

// Kinds whose payload ScanFile loads. Metadata and the payload start and stop structures are known
// names but not listed here, so the scan steps over them by length alone.
bool IsLoadedKind(const std::string& n) {
  return n == "AXF_OBJECT_HEADER" || n == "AXF_OBJECT_FOOTER" || n == "AXF_FILE_FOOTER" ||
         n == "AXF_OBJECT_FRAGMENT_HEADER" || n == "AXF_OBJECT_FRAGMENT_FOOTER" || n == "AXF_OBJECT_INDEX" ||
         n == "AXF_MEDIUM_IDENTIFIER";
}

// Counts heap bytes only. Strings of up to 15 characters fit in the object itself with libstdc++
// and cost nothing extra; a capacity of 40 costs 41 with the terminating zero.
size_t TextCost(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

size_t EntryCost(const axf::AxfEntry& e) {
  size_t c = sizeof(axf::AxfEntry) + TextCost(e.object_uuid) + TextCost(e.path) + TextCost(e.name) + TextCost(e.target);
  for (const std::string& a : e.attributes) c += TextCost(a);
  return c;
}

// Library-private hash and order types: containers instantiated only with
// standard types would export their code from the shared library.
struct TextHash {
  size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
};
struct IndexLess {
  bool operator()(size_t a, size_t b) const { return a < b; }
};
using IndexSet = std::set<size_t, IndexLess>;

std::string Cut(std::string_view s, size_t max) { return std::string(axf::CutUtf8(s, max)); }

// Writes no terminating zero and clears nothing: the destination must already be zeroed. The cut
// to width - 1 leaves the last byte as the terminator.
void CopyField(char* dst, size_t width, const std::string& s) {
  std::string_view v = axf::CutUtf8(s, width - 1);
  std::memcpy(dst, v.data(), v.size());
}

// This overload clears the whole field first, so it can replace a longer text written earlier
// without leaving its tail behind. Calls select it by passing a string_view explicitly.
void CopyField(char* dst, size_t width, std::string_view s) {
  std::string_view v = axf::CutUtf8(s, width - 1);
  std::memset(dst, 0, width);
  std::memcpy(dst, v.data(), v.size());
}

}  // namespace

// The state behind the host's handle. ScanFile fills entries and objects while the archive is
// being opened, and no later call changes either list; the pointers and indexes given to hosts
// depend on that.
struct AxfReader {
  std::unique_ptr<axf::AxfIo> file;
  std::string path;
  std::string last_error;
  int64_t file_size = 0;
  bool is_open = false;
  bool fragments_seen = false;
  std::vector<axf::AxfEntry> entries;
  // Entries taken from file footers are held apart, because they are used only when the object
  // footers yield no entries at all.
  std::vector<axf::AxfEntry> footer_entries;
  std::vector<AxfObjectInfo> objects;

  // Scan state that hosts never see.
  std::vector<uint64_t> object_end;  // end of each object's footer structure; 0 when none was taken
  // Both maps hold positions in objects, so that list may only grow at its end while they are in
  // use. DropNestedObjects renumbers it, after which the maps are not consulted again and are
  // cleared.
  std::map<uint64_t, size_t, IndexLess> by_base;
  std::unordered_map<std::string, IndexSet, TextHash> by_uuid;
  size_t memory = 0;
  bool budget_hit = false;
  bool outside_file = false;

  // The search window is kept across searches: consecutive structures
  // usually lie in the same window, and each is decoded from it.
  std::unique_ptr<unsigned char[]> window;
  size_t window_cap = 0;
  uint64_t window_start = 0;
  size_t window_len = 0;

  // AxfEntryInfo records are built on demand, each in its own block, so
  // that pointers handed out stay valid until close.
  std::vector<std::unique_ptr<AxfEntryInfo>> built;
  std::unique_ptr<AxfEntryInfo> scratch;

  size_t budget = axf::kEntryMemoryBudget;

  // Once a charge is refused, every later one is refused too, so the listing ends at one point
  // instead of losing just its large entries. The subtraction avoids overflow: with a budget of
  // 1000 and 900 used, a charge of 200 exceeds the 100 left and fails.
  bool Charge(size_t bytes) {
    if (budget_hit || memory > budget || bytes > budget - memory) {
      budget_hit = true;
      return false;
    }
    memory += bytes;
    return true;
  }
};

namespace axf {
namespace {

// Zero means no override, and the reader keeps kEntryMemoryBudget.
size_t g_budget_for_test = 0;

// Reads exactly n bytes at off from the storage itself.
bool RawReadAt(AxfReader* r, uint64_t off, void* buf, uint64_t n) {
  if (!r->file->Seek(off)) return false;
  auto* p = static_cast<unsigned char*>(buf);
  while (n) {
    uint32_t piece = static_cast<uint32_t>(n < kReadPiece ? n : kReadPiece);
    uint32_t done = 0;
    while (done < piece) {  // remote storage may deliver less than asked
      uint32_t got = 0;
      // A count of zero before the end of the request is a failure, or the loop would never
      // finish. A count above the request is refused because done would pass piece and the next
      // subtraction would wrap.
      if (!r->file->Read(p + done, piece - done, &got) || got == 0 || got > piece - done) return false;
      done += got;
    }
    p += piece;
    n -= piece;
  }
  return true;
}

bool AxfReadAt(AxfReader* r, uint64_t off, void* buf, uint64_t n) {
  if (!r || (!buf && n) || !r->is_open || !r->file || r->file_size < 0) return false;
  uint64_t size = static_cast<uint64_t>(r->file_size);
  // The order matters: off is compared with size first so that size - off cannot wrap, and the
  // length is then tested without adding the two numbers.
  if (off > size || n > size - off || off > kMaxOffset) return false;
  if (n == 0) return true;
  // Only a range that lies wholly in the search window is copied from it. With a window of 1000
  // bytes at 5000, a read of 100 at 5900 is served here, while one of 101 goes to storage.
  if (off >= r->window_start && off - r->window_start <= r->window_len &&
      n <= r->window_len - (off - r->window_start)) {
    std::memcpy(buf, r->window.get() + (off - r->window_start), n);
    return true;
  }
  // Goes round the window without replacing it, so decoding a structure that extends far ahead
  // does not cost the search its buffer.
  return RawReadAt(r, off, buf, n);
}

IndexSet& UuidSlot(AxfReader* r, const char* uuid) {
  auto it = r->by_uuid.find(uuid);
  if (it == r->by_uuid.end()) it = r->by_uuid.emplace(std::string(uuid), IndexSet()).first;
  return it->second;
}

// Folds a header's or footer's record into the object it belongs to, or appends a new one. An
// object matches by its base or by its UUID, which lets a footer complete what its header began.
void AddObjectInfo(AxfReader* r, const AxfObjectInfo& o, uint64_t end) {
  size_t x = SIZE_MAX;
  auto b = r->by_base.find(o.object_base);
  if (b != r->by_base.end()) x = b->second;
  if (o.uuid[0]) {
    auto u = r->by_uuid.find(o.uuid);
    // When base and UUID point to different records, or several share the UUID, the one recorded
    // first wins.
    if (u != r->by_uuid.end() && !u->second.empty()) x = std::min(x, *u->second.begin());
  }
  if (x == SIZE_MAX) {
    if (!r->Charge(sizeof(AxfObjectInfo) + 96)) return;
    r->objects.push_back(o);
    r->object_end.push_back(end);
    size_t i = r->objects.size() - 1;
    r->by_base.emplace(o.object_base, i);
    if (o.uuid[0]) UuidSlot(r, o.uuid).insert(i);
    return;
  }
  AxfObjectInfo& t = r->objects[x];
  // A changed UUID must leave its old slot and enter the new one; otherwise lookups by the old
  // text would still find this object and lookups by the new text would miss it.
  if (o.uuid[0] && std::strcmp(o.uuid, t.uuid) != 0) {
    if (t.uuid[0]) {
      auto u = r->by_uuid.find(t.uuid);
      if (u != r->by_uuid.end()) u->second.erase(x);
    }
    std::memcpy(t.uuid, o.uuid, sizeof t.uuid);
    UuidSlot(r, t.uuid).insert(x);
  }
  // Later values replace earlier ones only when they are present: an empty text, a zero offset or
  // size, or a negative position leaves what was known. The base is left as first recorded.
  if (o.name[0]) std::memcpy(t.name, o.name, sizeof t.name);
  if (o.type[0]) std::memcpy(t.type, o.type, sizeof t.type);
  if (o.chunk_size) t.chunk_size = o.chunk_size;
  if (o.header_offset) t.header_offset = o.header_offset;
  if (o.footer_offset) t.footer_offset = o.footer_offset;
  if (o.footer_position >= 0) t.footer_position = o.footer_position;
  if (o.header_position >= 0) t.header_position = o.header_position;
  if (o.collected_set_sequence >= 0) t.collected_set_sequence = o.collected_set_sequence;
  // Headers pass an end of 0, so taking the larger value keeps a footer's end from being erased by
  // a header that is merged later.
  r->object_end[x] = std::max(r->object_end[x], end);
}

void FillEntryAttributes(AxfEntry* e, const XmlToken& t) {
  e->name = Cut(XmlAttribute(t, "name"), kNameMax);
  for (size_t i = 0; i < kFileAttributeNames.size(); i++)
    e->attributes[i] = Cut(XmlAttribute(t, kFileAttributeNames[i]), kAttributeMax);
  // A missing or unreadable index or position becomes -1, which the sorting and offset rules treat
  // as absent; a missing size becomes 0.
  e->index = ParseI64(XmlAttribute(t, "index"), -1);
  e->position = ParseI64(XmlAttribute(t, "position"), -1);
  e->size = ParseU64(XmlAttribute(t, "size"), 0);
  // The fallback needs the path to be set before this call. ParseFileTree sets a folder's path
  // afterwards and so repairs an empty folder name itself.
  if (e->name.empty() && !e->path.empty()) e->name = Cut(PathLastPart(e->path), kNameMax);
}

bool PushEntry(AxfReader* r, std::vector<AxfEntry>* list, AxfEntry&& e) {
  // The cost is worked out before the move, which takes the strings away from e.
  if (!r->Charge(EntryCost(e))) return false;
  list->push_back(std::move(e));
  return true;
}

AxfObjectInfo ParseObjectHeaderXml(const AxfStructure& s, uint64_t base) {
  // Starts from a zeroed record, which the plain CopyField calls below rely on for their
  // terminating zeros.
  AxfObjectInfo o{};
  CopyField(o.uuid, sizeof o.uuid, s.uuid_text);
  CopyField(o.type, sizeof o.type, s.payload_format);
  o.chunk_size = s.block_size;
  o.object_base = o.header_offset = base;
  o.footer_position = o.header_position = -1;
  o.collected_set_sequence = 1;
  // Without an XML payload the record keeps what the binary header says. An empty format label
  // does not rule XML out, so such a payload is still searched.
  if (s.payload.empty() || (!s.payload_format.empty() && s.payload_format != kPayloadFormat)) return o;
  std::string_view doc = s.payload;
  std::string uuid = XmlElementText(doc, "UUID");
  if (!uuid.empty()) CopyField(o.uuid, sizeof o.uuid, std::string_view(uuid));
  CopyField(o.name, sizeof o.name, std::string_view(XmlElementText(doc, "ObjectName")));
  std::string type = XmlElementText(doc, "ObjectType");
  if (type.empty()) type = XmlElementText(doc, "Type");
  if (!type.empty()) CopyField(o.type, sizeof o.type, std::string_view(type));
  // The document's ChunkSize takes precedence over the structure's block size, which serves as the
  // fallback when the element is missing or unreadable.
  o.chunk_size = ParseU64(XmlElementText(doc, "ChunkSize"), s.block_size);
  o.footer_position = ParseI64(XmlElementText(doc, "FooterPosition"), -1);
  o.header_position = ParseI64(XmlElementText(doc, "HeaderPosition"), -1);
  o.collected_set_sequence = ParseI64(XmlElementText(doc, "CollectedSetSequence"), 1);
  return o;
}

// Reads the same elements as the header's parser, but also records where the footer starts and
// does not test the payload format. TakeObject calls it only when a payload was loaded.
AxfObjectInfo ParseObjectFooterXml(std::string_view doc, const AxfStructure& s, uint64_t base) {
  AxfObjectInfo o{};
  std::string uuid = XmlElementText(doc, "UUID");
  CopyField(o.uuid, sizeof o.uuid, std::string_view(uuid.empty() ? s.uuid_text : uuid));
  CopyField(o.name, sizeof o.name, std::string_view(XmlElementText(doc, "ObjectName")));
  std::string type = XmlElementText(doc, "ObjectType");
  if (type.empty()) type = XmlElementText(doc, "Type");
  if (type.empty()) type = s.payload_format;
  CopyField(o.type, sizeof o.type, std::string_view(type));
  o.chunk_size = ParseU64(XmlElementText(doc, "ChunkSize"), s.block_size);
  o.object_base = o.header_offset = base;
  o.footer_offset = s.start;
  o.footer_position = ParseI64(XmlElementText(doc, "FooterPosition"), -1);
  o.header_position = ParseI64(XmlElementText(doc, "HeaderPosition"), -1);
  o.collected_set_sequence = ParseI64(XmlElementText(doc, "CollectedSetSequence"), 1);
  return o;
}

// One pass over the FileTree; folders nested beyond a bound share the path
// of the deepest remembered one.
void ParseFileTree(AxfReader* r, std::string_view doc, uint64_t base, uint64_t chunk, const std::string& uuid,
                   std::vector<AxfEntry>* list) {
  bool inside = false;
  std::vector<std::string> stack;
  size_t deeper = 0;
  size_t pos = 0;
  XmlToken t;
  std::string uuid_cut = Cut(uuid, kUuidTextMax);
  while (XmlNextToken(doc, &pos, &t)) {
    // Elements before and after the FileTree are passed over, so a folder or file tag elsewhere in
    // the document adds no entry.
    if (!inside) {
      if (!t.end_tag && XmlNameIs(t.name, "filetree")) {
        inside = true;
        stack.clear();
        deeper = 0;
      }
      continue;
    }
    if (t.end_tag) {
      // Folders beyond the depth limit are only counted, and their end tags use up that count
      // before anything is popped. With 4097 nested folders the stack holds 4096 and deeper is 1;
      // the first end tag lowers the count and the second pops.
      if (XmlNameIs(t.name, "folder")) {
        if (deeper)
          deeper--;
        else if (!stack.empty())
          stack.pop_back();
      } else if (XmlNameIs(t.name, "filetree")) {
        inside = false;
        stack.clear();
        deeper = 0;
      }
      continue;
    }
    bool folder = XmlNameIs(t.name, "folder"), file = XmlNameIs(t.name, "file"), link = XmlNameIs(t.name, "symlink");
    if (!folder && !file && !link) continue;
    const std::string parent = stack.empty() ? std::string("/") : stack.back();
    AxfEntry e;
    e.object_uuid = uuid_cut;
    std::string name_attr = XmlAttribute(t, "name");
    if (folder) {
      e.type = 2;
      FillEntryAttributes(&e, t);
      std::string idx = XmlAttribute(t, "index");
      // Only an outermost folder can stand for the root, and then by index 1, by a missing name or
      // by the name "/". Other outermost folders become ordinary children of "/".
      bool root = stack.empty() && (ParseI64(idx, -1) == 1 || name_attr.empty() || name_attr == "/");
      e.path = Cut(JoinPath(parent, name_attr, root), kPathMax);
      if (e.name.empty()) e.name = e.path == "/" ? "/" : Cut(PathLastPart(e.path), kNameMax);
      e.object_base = base;
      e.block_size = chunk;
      // A self-closing folder has no end tag to pop it; pushing it would put all its later
      // siblings underneath it.
      if (!t.empty_element) {
        if (stack.size() < kFolderDepth)
          stack.push_back(e.path);
        else
          deeper++;
      }
    } else {
      e.type = file ? 1 : 3;
      e.path = Cut(JoinPath(parent, name_attr, false), kPathMax);
      if (link) e.target = Cut(XmlAttribute(t, "target"), kPathMax);
      FillEntryAttributes(&e, t);
      // The footer start of 0 switches off the footer rule, so files in the tree get an offset
      // from their position or not at all.
      AxfSetEntryPayload(&e, base, chunk, 0);
    }
    // A refused entry means the memory budget is spent, so the rest of the tree is not parsed.
    if (!PushEntry(r, list, std::move(e))) return;
  }
}

// Builds one entry from a file footer's document. A File tag is looked for before a Symlink tag;
// with neither, the result is false and *out is left as it was.
bool ParseFileFooter(std::string_view doc, uint64_t base, uint64_t block, uint64_t footer_start,
                     const std::string& uuid, AxfEntry* out) {
  std::string file_path = XmlElementText(doc, "FilePath");
  XmlToken t;
  uint32_t type;
  if (XmlFindTag(doc, "File", &t))
    type = 1;
  else if (XmlFindTag(doc, "Symlink", &t))
    type = 3;
  else
    return false;
  AxfEntry e;
  e.type = type;
  e.object_uuid = Cut(uuid, kUuidTextMax);
  e.path = Cut(file_path, kPathMax);
  if (type == 3) e.target = Cut(XmlAttribute(t, "target"), kPathMax);
  FillEntryAttributes(&e, t);
  if (e.name.empty()) e.name = Cut(PathLastPart(file_path), kNameMax);
  AxfSetEntryPayload(&e, base, block, footer_start);
  *out = std::move(e);
  return true;
}

bool LoadPayload(AxfReader* r, AxfStructure* s) {
  if (s->payload_length == 0) return true;
  // The length comes from the archive, so it is bounded before any memory is asked for. A failed
  // allocation counts as an unreadable payload and the scan goes on.
  if (s->payload_length > kMaxLoadedPayload) return false;
  try {
    s->payload.resize(s->payload_length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return AxfReadAt(r, s->payload_offset, s->payload.data(), s->payload_length);
}

// The footer's own FooterPosition gives the base of its object, when it
// reads and fits.
bool FooterBase(const AxfStructure& f, uint64_t* base) {
  if (f.payload.empty()) return false;
  int64_t fp = ParseI64(XmlElementText(f.payload, "FooterPosition"), -1);
  uint64_t prod;
  // FooterPosition counts blocks from the object's base. A footer at 50000 with position 10 and
  // blocks of 4096 gives 50000 - 40960 = 9040. A product that overflows or exceeds the footer's
  // own start cannot be right and is refused.
  if (fp < 0 || __builtin_mul_overflow(static_cast<uint64_t>(fp), f.block_size, &prod) || prod > f.start) return false;
  *base = f.start - prod;
  return true;
}

// Takes both the file entries and the object record from a loaded footer. The end passed on, just
// past the footer structure, gives the object the range that DropNestedObjects needs.
void TakeObject(AxfReader* r, const AxfStructure& f, uint64_t base) {
  if (f.payload.empty()) return;
  AxfObjectInfo o = ParseObjectFooterXml(f.payload, f, base);
  uint64_t chunk = o.chunk_size ? o.chunk_size : f.block_size;
  std::string uuid = o.uuid[0] ? std::string(o.uuid) : f.uuid_text;
  ParseFileTree(r, f.payload, base, chunk, uuid, &r->entries);
  AddObjectInfo(r, o, f.start + f.total_length);
}

// Objects whose header lies inside another object's range are an archive
// stored as a member of that object, not objects of this archive.
struct Range {
  uint64_t lo, hi;
};

void DropNestedObjects(AxfReader* r) {
  std::vector<Range> ranges;  // [base, end) of objects with a footer
  for (size_t i = 0; i < r->objects.size(); i++)
    if (r->object_end[i] > r->objects[i].object_base) ranges.push_back({r->objects[i].object_base, r->object_end[i]});
  if (ranges.empty()) return;
  // Plain pointers: comparing vector iterators would instantiate standard
  // comparison helpers that the shared library must not export.
  std::sort(ranges.data(), ranges.data() + ranges.size(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  // Merge overlapping ranges so that "inside" is one binary search.
  std::vector<Range> merged;
  for (const Range& rg : ranges) {
    // Works because the ranges are sorted by start: [0,100), [50,200) and [300,400) become [0,200)
    // and [300,400). Ranges that merely touch stay separate, so an object starting where another
    // ends is not taken as nested.
    if (!merged.empty() && rg.lo < merged.back().hi)
      merged.back().hi = std::max(merged.back().hi, rg.hi);
    else
      merged.push_back(rg);
  }
  auto nested = [&](uint64_t base) {
    // Finds the first range that starts after base; as merged ranges do not overlap, the one
    // before it is the only one that could contain base.
    auto it = std::upper_bound(merged.data(), merged.data() + merged.size(), base,
                               [](uint64_t v, const Range& rg) { return v < rg.lo; });
    if (it == merged.data()) return false;
    --it;
    // The lower bound is strict, or every object with a footer would count as nested in itself.
    // With [0,200), base 0 is kept, 50 is dropped and 200 is kept.
    return base > it->lo && base < it->hi;
  };
  std::set<uint64_t, IndexLess> dropped;
  std::vector<AxfObjectInfo> kept;
  for (const AxfObjectInfo& o : r->objects) {
    if (nested(o.object_base))
      dropped.insert(o.object_base);
    else
      kept.push_back(o);
  }
  if (dropped.empty()) return;
  r->objects.swap(kept);
  // Entries know their object only by its base, so that value links a dropped object to the files
  // to be removed with it.
  auto gone = [&](const AxfEntry& e) { return dropped.count(e.object_base) != 0; };
  r->entries.erase(std::remove_if(r->entries.begin(), r->entries.end(), gone), r->entries.end());
  r->footer_entries.erase(std::remove_if(r->footer_entries.begin(), r->footer_entries.end(), gone),
                          r->footer_entries.end());
}

// A total order that follows base, then index, then path wherever those
// rules agree; entries with an index come before those without one within an
// object, and ties keep the order in which they were found.
void SortEntries(std::vector<AxfEntry>* v) {
  std::stable_sort(v->begin(), v->end(), [](const AxfEntry& a, const AxfEntry& b) {
    // Within one object, entries with indexes 3, -1 and 1 come out as 1, 3, -1.
    if (a.object_base != b.object_base) return a.object_base < b.object_base;
    bool ai = a.index >= 0, bi = b.index >= 0;
    if (ai != bi) return ai;
    if (ai && a.index != b.index) return a.index < b.index;
    return a.path < b.path;  // std::string compares unsigned bytes
  });
}

// Walks the archive structure by structure, then settles the listing. A header opens an object
// and, where possible, leads straight to its footer; otherwise the walk goes on and collects file
// footers until an object footer closes it. Nested objects go first, then one source of entries is
// chosen, sorted and checked against the file size.
void ScanFile(AxfReader* r) {
  const uint64_t size = r->file_size > 0 ? static_cast<uint64_t>(r->file_size) : 0;
  uint64_t pos = 0, base = 0, header_block = 0;
  bool header_seen = false;
  std::string uuid_text;
  AxfStructure s;
  while (size && !r->budget_hit) {
    if (!AxfFindNextStructure(r, pos, &s)) break;
    const uint64_t start = s.start;
    const std::string name = s.name;
    // The search decoded the structure already; loading adds only the
    // payload (the same outcome as decoding it again with load).
    if (IsLoadedKind(name) && !LoadPayload(r, &s)) {
      // The length of a structure whose payload would not load is not relied on: the search
      // resumes one byte further, so structures inside its range can still be found.
      pos = start + 1;
      if (pos >= size) break;
      continue;
    }
    bool jumped = false;
    if (name == "AXF_OBJECT_HEADER") {
      base = start;
      header_block = s.block_size;
      uuid_text = s.uuid_text;
      header_seen = true;
      AxfObjectInfo h = ParseObjectHeaderXml(s, base);
      AddObjectInfo(r, h, 0);
      if (!s.payload.empty()) {
        // The header gives the footer's place in blocks from its own start: a header at 8192 with
        // blocks of 4096 and position 5 points to 8192 + 20480 = 28672. When any check fails, the
        // scan continues from the end of the header.
        int64_t fp = ParseI64(XmlElementText(s.payload, "FooterPosition"), -1);
        uint64_t prod, at;
        AxfStructure f;
        uint64_t fbase;
        // The jump is taken only when the footer agrees on the object it
        // closes: a footer found by a forged position must not re-base entries.
        if (fp >= 0 && !__builtin_mul_overflow(static_cast<uint64_t>(fp), s.block_size, &prod) &&
            !__builtin_add_overflow(prod, base, &at) && at < size && AxfReadStructure(r, at, &f, true) &&
            f.name == "AXF_OBJECT_FOOTER" && FooterBase(f, &fbase) && fbase == base) {
          AxfObjectInfo fo = ParseObjectFooterXml(f.payload, f, base);
          // The UUIDs must agree as well, since a footer of another object could still work out to
          // the same base.
          if (std::strcmp(fo.uuid, h.uuid) == 0) {
            TakeObject(r, f, base);
            // Resuming after the footer skips the members' bytes, so archives stored inside them
            // are not searched on this path, and neither are the file footers, whose files the
            // tree already lists.
            pos = f.start + f.total_length;
            header_seen = false;
            jumped = true;
          }
        }
      }
    } else if (name == "AXF_OBJECT_FOOTER") {
      // The base computed from the footer itself is preferred. Failing that, the last open
      // header's start is used, or 0 when no header is open.
      uint64_t b = header_seen ? base : 0, fb;
      if (FooterBase(s, &fb)) b = fb;
      TakeObject(r, s, b);
      header_seen = false;
    } else if (name == "AXF_FILE_FOOTER") {
      // A file footer carries no base of its own, so outside an open object its position could not
      // be turned into an offset and it is ignored.
      if (header_seen && !s.payload.empty()) {
        AxfEntry e;
        if (ParseFileFooter(s.payload, base, header_block ? header_block : s.block_size, start,
                            uuid_text.empty() ? s.uuid_text : uuid_text, &e))
          PushEntry(r, &r->footer_entries, std::move(e));
      }
    } else if (name == "AXF_OBJECT_FRAGMENT_HEADER" || name == "AXF_OBJECT_FRAGMENT_FOOTER") {
      r->fragments_seen = true;
    }
    if (!jumped) {
      // The scan must move forward in every round. Should the sum wrap round to a value not above
      // pos, the search continues one byte after the structure instead.
      uint64_t next = s.total_length ? start + s.total_length : start + 1;
      pos = next > pos ? next : start + 1;
    }
    if (pos >= size) break;
  }

  DropNestedObjects(r);
  // Must follow the removal of nested objects: if all tree entries belonged to a stored archive,
  // the remaining file footers still get their turn.
  if (r->entries.empty()) r->entries.swap(r->footer_entries);
  // Swapping with a temporary releases the memory; clear alone would keep the capacity for the
  // reader's lifetime.
  std::vector<AxfEntry>().swap(r->footer_entries);
  SortEntries(&r->entries);
  for (AxfEntry& e : r->entries) {
    if (e.payload_offset == 0) continue;
    // Only files need their bytes inside the archive; for links the offset alone is tested. In an
    // archive of 1000 bytes, a file of 200 at offset 900 has only 100 left, so its offset becomes
    // 0, the mark for unknown.
    uint64_t need = e.type == 1 ? e.size : 0;
    if (e.payload_offset > size || need > size - e.payload_offset) {
      e.payload_offset = 0;
      r->outside_file = true;
    }
  }
  std::string err;
  if (r->entries.empty())
    err = kErrNoEntries;
  else if (r->fragments_seen)
    err = kErrFragments;
  // These notes can accompany the main message or stand alone, and both may apply, so they are
  // appended with a space between them and replace nothing.
  for (const char* extra : {r->outside_file ? kErrOutside : nullptr, r->budget_hit ? kErrBudget : nullptr}) {
    if (!extra) continue;
    if (!err.empty()) err += ' ';
    err += extra;
  }
  r->last_error = err;
  // Lookup maps and window serve the scan only. With window_len at 0, later calls of AxfReadAt
  // find nothing in the window and go to storage.
  r->by_base.clear();
  r->by_uuid.clear();
  r->window.reset();
  r->window_cap = 0;
  r->window_len = 0;
}

void Materialize(const AxfEntry& e, AxfEntryInfo* out) {
  // Needed on reused records too: CopyField writes no zeros, so a shorter path would otherwise end
  // in the tail of the previous entry's path.
  std::memset(out, 0, sizeof *out);
  out->type = e.type;
  out->index = e.index;
  out->position = e.position;
  out->block_size = e.block_size;
  out->payload_offset = e.payload_offset;
  out->size = e.size;
  out->aligned_size = e.aligned_size;
  out->object_base = e.object_base;
  CopyField(out->object_uuid, sizeof out->object_uuid, e.object_uuid);
  CopyField(out->path, sizeof out->path, e.path);
  CopyField(out->name, sizeof out->name, e.name);
  CopyField(out->target, sizeof out->target, e.target);
  // The order must match kFileAttributeNames, because entries store these texts by position and
  // not by name.
  char* attrs[9] = {
      out->owner,      out->group,         out->permission,         out->processing,        out->byte_order,
      out->media_type, out->creation_time, out->last_modified_time, out->last_accessed_time};
  for (size_t i = 0; i < 9; i++) CopyField(attrs[i], 256, e.attributes[i]);
}

}  // namespace

// Works out where an entry's bytes begin and how much room they take in whole blocks. Folders get
// only their base and block size.
void AxfSetEntryPayload(AxfEntry* e, uint64_t base, uint64_t block, uint64_t footer_start) {
  e->object_base = base;
  e->block_size = block;
  // The offset is base + position * block: position 3 with blocks of 4096 and base 8192 gives
  // 20480. An absent position or an overflow gives false, and the caller tries its other rule.
  auto from_position = [&](uint64_t* off) {
    uint64_t prod;
    return e->position >= 0 && !__builtin_mul_overflow(static_cast<uint64_t>(e->position), block, &prod) &&
           !__builtin_add_overflow(prod, base, off);
  };
  if (e->type == 1) {
    bool overflow = false;
    // Rounds the size up to whole blocks: 5000 with blocks of 4096 leaves 904, so 3192 is added to
    // reach 8192. An exact multiple stays as it is, and testing for block 0 first avoids a
    // division by zero.
    if (block == 0 || e->size % block == 0) {
      e->aligned_size = e->size;
    } else if (__builtin_add_overflow(e->size, block - e->size % block, &e->aligned_size)) {
      e->aligned_size = e->size;  // cannot be rounded
      overflow = true;
    }
    // A size too large to round still has its position: the offset is worked
    // out, and the check against the file's end then marks it unknown with
    // the last-error text. Only the footer rule needs the rounded size.
    uint64_t off;
    // Without a usable position, a file is taken to lie directly before its footer: a footer at
    // 20480 and a rounded size of 8192 give 12288. The size is compared with the footer's start so
    // that the subtraction cannot wrap.
    if (from_position(&off))
      e->payload_offset = off;
    else if (!overflow && footer_start != 0 && e->aligned_size <= footer_start)
      e->payload_offset = footer_start - e->aligned_size;
  } else if (e->type == 3) {
    uint64_t off;
    if (from_position(&off)) e->payload_offset = off;
    e->size = 0;
    e->aligned_size = block;
  }
}

// Decodes the structure at off and confirms it by its footer. *out is reset first and filled on
// the way, so after a false result it may hold partial values and must not be used.
bool AxfReadStructure(AxfReader* r, uint64_t off, AxfStructure* out, bool load) {
  *out = AxfStructure{};
  out->start = off;
  if (!r || !r->is_open || r->file_size < 0) return false;
  const uint64_t size = static_cast<uint64_t>(r->file_size);
  if (off > size || size - off < kHeaderSize || off > kMaxOffset) return false;
  unsigned char h[kHeaderSize];
  if (!AxfReadAt(r, off, h, sizeof h)) return false;
  out->name = FieldText(h + hdr::kName, hdr::kNameSize);
  // Text in file contents that merely begins like a structure name is rejected here, before any
  // further reads.
  if (!IsStructureName(out->name)) return false;
  out->version_word = U32(h + hdr::kVersion);
  out->block_size = U64(h + hdr::kBlockSize);
  // A block size of zero would divide by zero in the padding sum below.
  if (out->block_size == 0 || out->block_size > kMaxBlockSize) return false;
  Uuid u;
  std::memcpy(u.data(), h + hdr::kUuid, u.size());
  out->uuid_text = UuidText(u);
  out->creation_time = static_cast<int64_t>(U64(h + hdr::kTime));
  out->encoding_label = FieldText(h + hdr::kEncoding, hdr::kEncodingSize);
  const uint64_t l1 = U16(h + hdr::kTextLength);

  // One read fetches the L1 text together with the two bytes after it, which hold L2. The next
  // read does the same with the L2 text and the eight bytes of payload length. Both lengths are
  // 16-bit, so these buffers stay small.
  std::string t(l1 + 2, '\0');
  if (!AxfReadAt(r, off + kHeaderSize, t.data(), t.size())) return false;
  out->header_text = t.substr(0, l1);
  const uint64_t l2 = U16(reinterpret_cast<const unsigned char*>(t.data()) + l1);
  t.assign(l2 + 8, '\0');
  if (!AxfReadAt(r, off + kHeaderSize + 2 + l1, t.data(), t.size())) return false;
  out->payload_format = t.substr(0, l2);
  const uint64_t p = U64(reinterpret_cast<const unsigned char*>(t.data()) + l2);
  out->payload_length = p;
  out->payload_offset = off + kHeaderSize + 2 + 8 + l1 + l2;
  uint64_t fixed;
  // The payload length is an unchecked 64-bit number from the archive; a sum that wraps would put
  // the footer at a false place.
  if (__builtin_add_overflow(p, l1 + l2 + kFixedSize, &fixed)) return false;

  const uint64_t bs = out->block_size, rem = fixed % bs;
  // Two paddings are tried, as some archives add a full block where none is needed. A length of
  // 8192 with blocks of 4096 gives 0 and 4096; a length of 5000 gives 3192 twice, and the second
  // try is skipped.
  const uint64_t pads[2] = {(bs - rem) % bs, bs - rem};
  bool found = false;
  for (int i = 0; i < 2 && !found; i++) {
    if (i == 1 && pads[1] == pads[0]) break;
    uint64_t at;
    if (__builtin_add_overflow(out->payload_offset, p, &at) || __builtin_add_overflow(at, pads[i], &at)) continue;
    if (at > size || at > kMaxOffset || size - at < kFooterSize) continue;
    unsigned char f[kFooterSize];
    if (!AxfReadAt(r, at, f, sizeof f)) continue;
    // The footer must repeat the header's name and block size; that is the proof that the lengths
    // led to the right place. The offset stored in the footer is reported but not compared.
    if (FieldText(f + ftr::kName, ftr::kNameSize) != out->name || U64(f + ftr::kBlockSize) != bs) continue;
    out->padding_length = pads[i];
    out->checksum_kind = FieldText(f + ftr::kChecksumKind, ftr::kChecksumKindSize);
    out->recorded_offset = U64(f + ftr::kOffset);
    found = true;
  }
  if (!found) return false;
  if (__builtin_add_overflow(fixed, out->padding_length, &out->total_length)) return false;
  if (load && p) {
    // With load set, an oversized payload makes the whole call fail, although the structure itself
    // was decoded.
    if (p > kMaxLoadedPayload) return false;
    try {
      out->payload.resize(p);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!AxfReadAt(r, out->payload_offset, out->payload.data(), p)) return false;
  }
  return true;
}

bool AxfFindNextStructure(AxfReader* r, uint64_t from, AxfStructure* out) {
  if (!r || !r->is_open || r->file_size < 0) return false;
  const uint64_t size = static_cast<uint64_t>(r->file_size);
  uint64_t o = from;
  // With fewer than 32 bytes left no name field can fit, so the search ends. It moves only
  // forward, from the given offset.
  while (o < size && size - o >= hdr::kNameSize) {
    // The window must hold the 32 name bytes of every offset tested.
    if (!(o >= r->window_start && o - r->window_start < r->window_len &&
          r->window_len - (o - r->window_start) >= hdr::kNameSize)) {
      uint64_t n = std::min<uint64_t>(size - o, kScanWindow);
      if (r->window_cap < n) {
        // Sized to the archive when it is small: opening many small archives
        // should not cost a 4 MiB buffer each.
        size_t cap = static_cast<size_t>(std::min<uint64_t>(size, kScanWindow));
        r->window.reset(new (std::nothrow) unsigned char[cap]);
        r->window_cap = r->window ? cap : 0;
        if (!r->window) return false;
      }
      // The window is declared empty before it is overwritten, so that after a failed read
      // AxfReadAt cannot serve half-replaced bytes under the old position.
      r->window_len = 0;
      if (!RawReadAt(r, o, r->window.get(), n)) return false;
      r->window_start = o;
      r->window_len = static_cast<size_t>(n);
    }
    const unsigned char* w = r->window.get();
    size_t i = static_cast<size_t>(o - r->window_start);
    const size_t last = r->window_len - hdr::kNameSize;  // last offset whose name fits
    size_t at = FindAxfPrefix(w, i, r->window_len);
    if (at == r->window_len) at = SIZE_MAX;
    if (at == SIZE_MAX || at > last) {
      // No name that fits in this window: go on at the first offset it could
      // not test (a name cut by the window's end is tested in the next one).
      if (r->window_start + r->window_len >= size) return false;
      // In a window of 1000 bytes the last testable offset is 968, so the next window starts at
      // 969 and overlaps this one by 31 bytes.
      o = r->window_start + last + 1;
      continue;
    }
    uint64_t cand = r->window_start + at;
    // Decoding may read beyond the window but does not replace it, so w remains valid when the
    // candidate is refused. The payload is left unread, as most searches need only the structure's
    // place and length.
    if (IsStructureName(FieldText(w + at, hdr::kNameSize)) && AxfReadStructure(r, cand, out, false)) return true;
    o = cand + 1;
  }
  return false;
}

// Takes effect for readers opened afterwards; AxfOpenIo copies the value into each new reader.
void AxfSetEntryBudgetForTest(size_t bytes) { g_budget_for_test = bytes; }

// Null means there was no storage object or no memory for the reader. Other failures return a
// reader with an error text and no entries, so callers must check the last error and still close
// it.
AxfReader* AxfOpenIo(std::unique_ptr<AxfIo> io, const char* path) {
  if (!io) return nullptr;
  auto* r = new (std::nothrow) AxfReader;
  if (!r) return nullptr;
  try {
    r->path = path ? path : "";
    if (g_budget_for_test) r->budget = g_budget_for_test;
    r->file = std::move(io);
    // Must be set before the scan, because the read functions refuse to work on a reader that is
    // not open.
    r->is_open = true;
    int64_t size = -1;
    if (!r->file->Size(&size) || size < 0) {
      r->last_error = kErrNoSize;
      return r;
    }
    r->file_size = size;
    ScanFile(r);
  } catch (const std::bad_alloc&) {
    // A listing interrupted by lack of memory is emptied, so that a host does not take its part
    // for the whole.
    r->entries.clear();
    r->footer_entries.clear();
    r->last_error = "Out of memory while reading the AXF archive.";
  }
  return r;
}

}  // namespace axf

AxfReader* axf_open(const char* path) {
  if (!path || !*path) return nullptr;
  std::unique_ptr<axf::AxfIo> io = axf::AxfIoOpenRead(path);
  if (!io) return nullptr;
  return axf::AxfOpenIo(std::move(io), path);
}

void axf_close(AxfReader* r) {
  if (!r) return;
  if (r->file) r->file->Close();
  r->is_open = false;
  delete r;
}

int axf_is_open(AxfReader* r) { return r && r->is_open ? 1 : 0; }

// The text belongs to the reader and ends with axf_close. It is empty when the scan had nothing to
// report.
const char* axf_last_error(AxfReader* r) { return r ? r->last_error.c_str() : "No reader."; }

uint64_t axf_get_count(AxfReader* r) { return r ? r->entries.size() : 0; }

// Returns a record that stays valid until axf_close. Each takes 11648 bytes, so building all of
// them in advance for 100,000 entries would need over a gigabyte; they are made on first request
// and then reused.
const AxfEntryInfo* axf_getinfo(AxfReader* r, uint64_t index) {
  if (!r || index >= r->entries.size()) return nullptr;
  try {
    // Happens on the first request only, since the number of entries is fixed once the archive is
    // open.
    if (r->built.size() != r->entries.size()) r->built.resize(r->entries.size());
    if (!r->built[index]) {
      r->built[index].reset(new AxfEntryInfo);
      axf::Materialize(r->entries[index], r->built[index].get());
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return r->built[index].get();
}

// Fills the caller's own record and keeps nothing in the reader, which suits hosts that walk
// through large archives.
int axf_getinfo_copy(AxfReader* r, uint64_t index, AxfEntryInfo* out) {
  if (!r || !out || index >= r->entries.size()) return -1;
  axf::Materialize(r->entries[index], out);
  return 0;
}

int axf_find(AxfReader* r, const char* path) {
  if (!r || !path) return -1;
  // Compares paths byte for byte and returns the first match in listing order. The bound keeps the
  // index within the int that is returned.
  for (size_t i = 0; i < r->entries.size() && i <= static_cast<size_t>(INT32_MAX); i++)
    if (r->entries[i].path == path) return static_cast<int>(i);
  return -1;
}

int axf_list(AxfReader* r, AxfEntryCallback cb, void* ctx) {
  if (!r || !cb) return -1;
  // One record is shared by all callbacks and overwritten for each entry, so a callback must copy
  // whatever it wants to keep.
  if (!r->scratch) {
    r->scratch.reset(new (std::nothrow) AxfEntryInfo);
    if (!r->scratch) return -1;
  }
  for (const axf::AxfEntry& e : r->entries) {
    axf::Materialize(e, r->scratch.get());
    int rc = cb(ctx, r->scratch.get());
    // Any non-zero answer from the callback ends the walk and becomes the result.
    if (rc != 0) return rc;
  }
  return 0;
}

uint64_t axf_get_object_count(AxfReader* r) { return r ? r->objects.size() : 0; }

const AxfObjectInfo* axf_get_object_info(AxfReader* r, uint64_t index) {
  // Points straight into the list, which stays unchanged after opening, so the pointer is good
  // until axf_close.
  return r && index < r->objects.size() ? &r->objects[index] : nullptr;
}

// Names the type codes that the parsers assign: 1 for files, 2 for folders and 3 for symbolic
// links. The texts are constants and must not be freed.
const char* axf_entry_type_name(int type) {
  switch (type) {
    case 1:
      return "file";
    case 2:
      return "folder";
    case 3:
      return "symlink";
    default:
      return "unknown";
  }
}
