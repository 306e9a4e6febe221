// The flat AXF writer: one object of files, streamed in order, never seeking.
#include "media/axf_writer.h"

#include <time.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/axf_format.h"
#include "qvutil/media.h"
#include "qvutil/os.h"

namespace {

// Writes an AXF archive front to back: a medium identifier and an object header, then for each
// file its payload padded to a chunk boundary and a FileFooter, and at close one object footer
// listing the files. Bytes pass through Out, which advances write_pos and either gathers them or
// hands them to RawWrite; positions are worked out from that counter. Setup has to come before the
// first successful add, because Begin writes the header from it on demand. Once an output write
// fails, the failed flag makes later adds and the closing step refuse.
constexpr uint64_t kWritePiece = 64ull << 20;  // largest single output write
constexpr size_t kCopyBuffer = 1u << 20;       // source copy piece
constexpr size_t kZeroBlock = 64u << 10;
// Small writes (structure parts, small files, padding) are gathered and go
// out together at the end of each call, so that a call's result still says
// whether its bytes reached the output.
constexpr size_t kGather = 1u << 20;
// Must not exceed kGather: Out copies anything smaller into the gather buffer after at most one
// flush, so such a piece has to fit an empty buffer.
constexpr size_t kDirect = 64u << 10;  // pieces at least this large skip the gather buffer

const unsigned char kZeros[kZeroBlock] = {};

const char kErrSetupLate[] = "AXF writer setup must be set before adding files.";
const char kErrChunkSmall[] = "AXF chunk size is too small.";
const char kErrChunkLarge[] = "AXF chunk size is too large.";
const char kErrEntryType[] = "Only file entries are supported by this flat AXF writer.";
const char kErrUuid[] = "Invalid object UUID. Expected 32 hex digits with optional dashes/braces.";
const char kErrWriteFailed[] = "qvOSWriteFile failed while writing AXF output.";
const char kErrWriteShort[] = "qvOSWriteFile wrote fewer bytes than requested.";
const char kErrNoFiles[] = "No files were added to the AXF object.";
// Also serves as the marker by which RefuseIfFailed recognises a text it has already prefixed.
const char kErrFailedEarlier[] = "AXF output failed earlier; the archive cannot be completed: ";
const char kErrCloseOutput[] = "Could not close AXF output.";

int64_t SystemSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

// Kept for each added file until close, because the object footer repeats the tree data of them
// all.
struct Entry {
  std::string source_path;
  std::string archive_path;  // after the archive-path rules
  axf::TreeFile tree;        // folders, name, size, position, attributes
  std::string source_file;
  uint64_t aligned_size = 0;
  // Absolute offset in the output, whereas tree.position counts chunks from object_base.
  uint64_t payload_offset = 0;
  uint32_t index = 0;
};

}  // namespace

struct AxfWriter {
  std::unique_ptr<axf::AxfIo> out;
  std::string path;
  std::string last_error;
  uint64_t chunk_size = axf::kDefaultChunkSize;
  std::string uuid_setup;
  std::string object_name = "AXF Object";
  std::string description;
  std::string application = "qvutil axf_flat_writer";
  std::string creator;
  axf::Uuid uuid{};
  std::string uuid_text;
  std::string creation_time;
  uint64_t write_pos = 0;  // bytes handed to the output, gathered ones included
  // Output offset just past the medium identifier; chunk padding and recorded positions are
  // measured from here, not from the start of the output.
  uint64_t object_base = 0;
  bool open = false, begun = false, finished = false;
  bool failed = false;  // an output write failed: the archive can no longer be made whole
  std::vector<Entry> entries;

  std::unique_ptr<unsigned char[]> gather{new unsigned char[kGather]};
  size_t gather_len = 0;
  std::unique_ptr<unsigned char[]> copy_buf;
  int64_t (*now_seconds)() = SystemSeconds;
  bool has_seed = false;
  uint64_t seed = 0;

  void Fail(const char* text) { last_error = text; }

  // Writes to the output itself, in pieces of at most 64 MiB.
  bool RawWrite(const unsigned char* p, uint64_t n) {
    if (!open || !out) return false;
    while (n) {
      uint32_t piece = static_cast<uint32_t>(n < kWritePiece ? n : kWritePiece);
      uint32_t put = 0;
      if (!out->Write(p, piece, &put)) {
        failed = true;
        Fail(kErrWriteFailed);
        return false;
      }
      // A short write is not retried. The output can no longer match write_pos, so it counts as a
      // lost archive just like a failed write.
      if (put != piece) {
        failed = true;
        Fail(kErrWriteShort);
        return false;
      }
      p += piece;
      n -= piece;
    }
    return true;
  }

  bool Flush() {
    if (gather_len == 0) return true;
    bool ok = RawWrite(gather.get(), gather_len);
    // Emptied even when the write failed; by then failed is set and Out accepts nothing more.
    gather_len = 0;
    return ok;
  }

  bool Out(const void* data, uint64_t n) {
    if (!open || !out || failed) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    // Gathered bytes are older than this piece, so they must be flushed first or the output would
    // be out of order.
    if (n >= kDirect) {
      if (!Flush() || !RawWrite(p, n)) return false;
    } else {
      // With 1,000,000 bytes gathered, 60,000 more would pass 1,048,576, so the buffer is flushed
      // first and the new bytes start at its front.
      if (gather_len + n > kGather && !Flush()) return false;
      std::memcpy(gather.get() + gather_len, p, n);
      gather_len += n;
    }
    write_pos += n;
    return true;
  }

  bool OutZeros(uint64_t n) {
    if (!open || !out || failed) return false;
    while (n) {
      uint64_t piece = n < kZeroBlock ? n : kZeroBlock;
      if (!Out(kZeros, piece)) return false;
      n -= piece;
    }
    return true;
  }

  bool OutText(const std::string& s) { return Out(s.data(), s.size()); }

  bool WriteStructure(const char* name, const std::string& payload) {
    // Taken before the head goes out, since the footer at the end of the structure records where
    // the structure began. The && chain fixes the order of head, payload, padding and footer, and
    // stops at the first failure.
    uint64_t start = write_pos;
    return OutText(axf::StructureHead(name, chunk_size, uuid, now_seconds(), payload.size())) && OutText(payload) &&
           OutZeros(axf::PaddingFor(axf::StructureUnpadded(payload.size()), chunk_size)) &&
           OutText(axf::StructureFooter(name, chunk_size, start));
  }

  bool PadToChunk() {
    // With 10,000 bytes since object_base and a chunk size of 4096, the remainder is 1808 and 2288
    // zeros follow; on an exact boundary nothing is written.
    uint64_t rem = (write_pos - object_base) % chunk_size;
    return rem == 0 || OutZeros(chunk_size - rem);
  }

  // Used for both the object header and the object footer. They agree because setup is refused
  // once Begin has succeeded.
  axf::ObjectParams Params() const {
    axf::ObjectParams p;
    p.uuid_text = uuid_text;
    p.chunk_size = chunk_size;
    p.creation_time = creation_time;
    p.name = object_name;
    p.description = description;
    p.application = application;
    p.creator = creator;
    return p;
  }

  bool RefuseIfFailed() {
    if (!failed) return false;
    // rfind with position 0 tests for the prefix, so repeated calls on a failed writer do not
    // stack it up.
    std::string why = last_error.rfind(kErrFailedEarlier, 0) == 0 ? last_error : kErrFailedEarlier + last_error;
    last_error = why;
    return true;
  }

  // Runs on the first add, or at close if no add got this far. A bad UUID is found before any
  // output and does not set failed, so the caller may correct the setup and try again.
  bool Begin() {
    if (begun) return true;
    if (RefuseIfFailed()) return false;
    if (uuid_setup.empty()) {
      uint64_t s;
      if (has_seed) {
        s = seed;
      } else {
        s = (qvOSGetTimeMicro() << 17) ^ qvOSGetTimeNano() ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&uuid));
      }
      axf::AxfRandomUuid(s, uuid.data());
    } else if (!axf::ParseUuidText(uuid_setup, &uuid)) {
      Fail(kErrUuid);
      return false;
    }
    uuid_text = axf::UuidText(uuid);
    creation_time = axf::UtcTimeText(now_seconds());
    axf::ObjectParams p = Params();
    if (!WriteStructure(axf::kMediumIdentifier, axf::MediumIdentifierXml(p))) return Flush(), false;
    // Has to be set between the two structures: the object header is the first thing inside the
    // object, at chunk position 0.
    object_base = write_pos;
    if (!WriteStructure(axf::kObjectHeader, axf::ObjectHeaderXml(p))) return Flush(), false;
    if (!Flush()) return false;
    begun = true;
    return true;
  }
};

namespace axf {

// Expands one 64-bit seed into 16 bytes by xorshift, so equal seeds give equal UUIDs, which the
// test seed relies on.
void AxfRandomUuid(uint64_t s, uint8_t out[16]) {
  if (s == 0) s = 0x9E3779B97F4A7C15ull;  // xorshift would stay at zero for ever
  for (int i = 0; i < 16; i++) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Each round takes a different byte of the state: rounds 0 and 8 the lowest, rounds 7 and 15
    // the highest.
    out[i] = static_cast<uint8_t>(s >> (8 * (i % 8)));
  }
  // Stamps the version 4 nibble and, on the next line, the RFC variant bits: 0xAB becomes 0x4B
  // here, and 0xFF in byte 8 becomes 0xBF.
  out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
}

// Takes ownership of the output; if null is returned, the output has been destroyed with the
// argument.
AxfWriter* AxfWriterOpenIo(std::unique_ptr<AxfIo> out, const char* path) {
  if (!out) return nullptr;
  AxfWriter* w;
  try {
    w = new AxfWriter;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  w->path = path ? path : "";
  w->out = std::move(out);
  w->open = true;
  return w;
}

void AxfWriterSetClockForTest(AxfWriter* w, int64_t (*now_seconds)()) {
  if (w) w->now_seconds = now_seconds ? now_seconds : SystemSeconds;
}

// Has an effect only before Begin has made the UUID, and only when the setup gives none.
void AxfWriterSetSeedForTest(AxfWriter* w, uint64_t seed) {
  if (!w) return;
  w->has_seed = true;
  w->seed = seed;
}

}  // namespace axf

namespace {

const char* OrEmpty(const char* s) { return s ? s : ""; }

}  // namespace

namespace axf {

std::string AxfArchivePathFor(const char* given, const std::string& source) {
  std::string p;
  if (given && *given) {
    p = given;
  } else {
    // Without a given path the last component of the source is used, minus anything from the first
    // '?': "/in/clip.mov?x=1" yields "/clip.mov". A source of just "/" ends up as "/unnamed".
    std::string s = source.substr(0, source.find('?'));
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    size_t cut = s.find_last_of("/\\");
    p = cut == std::string::npos ? s : s.substr(cut + 1);
  }
  for (char& c : p)
    if (c == '\\') c = '/';
  while (p.size() >= 2 && p[0] == '/' && p[1] == '/') p.erase(0, 1);
  if (p.empty()) p = "unnamed";
  if (p[0] != '/') p.insert(0, 1, '/');
  return p;
}

}  // namespace axf

namespace {

// Texts that would be cut by a reader or make a conforming XML reader refuse
// the document are refused here, before anything is written.
bool CheckEntryTexts(AxfWriter* w, const Entry& e) {
  // The FileFooter carries the archive path as given (after its rules), the
  // tree its cleaned form; a reader keeps either in its 4096-byte path field.
  std::string tree_path = axf::TreePath(e.tree.folders, e.tree.name);
  if (tree_path.size() > axf::kPathMax || e.archive_path.size() > axf::kPathMax) {
    w->Fail("AXF archive path is longer than 4095 bytes.");
    return false;
  }
  auto name_ok = [&](const std::string& n) {
    if (n.size() > axf::kNameMax) {
      w->Fail("AXF file or folder name is longer than 1023 bytes.");
      return false;
    }
    if (!axf::IsXmlSafeText(n, false)) {
      w->Fail("AXF archive path holds control characters or invalid UTF-8.");
      return false;
    }
    return true;
  };
  for (const std::string& f : e.tree.folders)
    if (!name_ok(f)) return false;
  if (!name_ok(e.tree.name)) return false;
  // Relies on tree.attributes having the same order as kFileAttributeNames, the order in which
  // AddFile fills it.
  for (size_t i = 0; i < axf::kFileAttributeNames.size(); i++) {
    const std::string& v = e.tree.attributes[i];
    if (v.size() > axf::kAttributeMax) {
      w->Fail((std::string("AXF attribute is longer than 255 bytes: ") + axf::kFileAttributeNames[i]).c_str());
      return false;
    }
    if (!axf::IsXmlSafeText(v, false)) {
      w->Fail((std::string("AXF attribute holds control characters or invalid UTF-8: ") + axf::kFileAttributeNames[i])
                  .c_str());
      return false;
    }
  }
  if (!axf::IsXmlSafeText(e.source_file, true)) {
    w->Fail("AXF source file text holds control characters or invalid UTF-8.");
    return false;
  }
  return true;
}

// Streams the source into the output; false with the reason in the last error.
bool CopySource(AxfWriter* w, Entry& e) {
  e.tree.size = 0;
  std::unique_ptr<axf::AxfIo> src = axf::AxfIoOpenSource(e.source_path.c_str());
  if (!src) {
    w->Fail(("Could not open source file: " + e.source_path).c_str());
    return false;
  }
  int64_t size = -1;
  if (!src->Size(&size) || size < 0) {
    w->Fail(("Could not determine source file size: " + e.source_path).c_str());
    return false;
  }
  // The size is fixed before copying and bounds the loop: bytes appended to the source meanwhile
  // are left out, and a source that shrinks ends in the short read error.
  e.tree.size = static_cast<uint64_t>(size);
  if (!src->Seek(0)) {
    w->Fail(("Could not seek source file: " + e.source_path).c_str());
    return false;
  }
  uint64_t left = e.tree.size;
  // Allocated for the first non-empty source and reused for later files; an empty file needs no
  // buffer.
  if (left && !w->copy_buf) {
    w->copy_buf.reset(new (std::nothrow) unsigned char[kCopyBuffer]);
    if (!w->copy_buf) {
      w->Fail(("Could not read source file: " + e.source_path).c_str());
      return false;
    }
  }
  while (left) {
    uint32_t want = static_cast<uint32_t>(left < kCopyBuffer ? left : kCopyBuffer);
    uint32_t got = 0;
    if (!src->Read(w->copy_buf.get(), want, &got)) {
      w->Fail(("Could not read source file: " + e.source_path).c_str());
      return false;
    }
    // Reading less than asked is fine and the loop goes on; zero bytes while some are still due
    // means the source ended early.
    if (got == 0 || got > want) {
      w->Fail(("Unexpected short read from source file: " + e.source_path).c_str());
      return false;
    }
    if (!w->Out(w->copy_buf.get(), got)) return false;
    left -= got;
  }
  src->Close();
  return true;
}

int AddFile(AxfWriter* w, const AxfWriterFile* f) {
  if (f->entry_type != 0 && f->entry_type != 1) {
    w->Fail(kErrEntryType);
    return -1;
  }
  if (w->RefuseIfFailed()) return -1;

  Entry e;
  e.source_path = f->source_path;
  e.archive_path = axf::AxfArchivePathFor(f->archive_path, e.source_path);
  axf::SplitArchivePath(e.archive_path, &e.tree.folders, &e.tree.name);
  // The order matters: index 5 is the media type, which gets a default below.
  const char* attrs[9] = {f->owner,      f->group,         f->permission,         f->processing,        f->byte_order,
                          f->media_type, f->creation_time, f->last_modified_time, f->last_accessed_time};
  for (size_t i = 0; i < 9; i++) e.tree.attributes[i] = OrEmpty(attrs[i]);
  if (e.tree.attributes[5].empty()) e.tree.attributes[5] = "application/octet-stream";
  e.source_file = OrEmpty(f->source_file);
  if (e.source_file.empty()) e.source_file = e.source_path;
  // Checked before Begin and any padding, so a refused entry adds nothing to the output.
  if (!CheckEntryTexts(w, e)) return -1;

  if (!w->Begin()) return -1;
  if (!w->PadToChunk()) return w->Flush(), -1;
  e.payload_offset = w->write_pos;
  e.tree.position = (w->write_pos - w->object_base) / w->chunk_size;
  bool copied = CopySource(w, e);
  // Bytes copied before a source error stay in the output and in write_pos, but no entry is
  // recorded. Since failed is not set by such an error, a later add can go on from the next chunk
  // boundary.
  if (!copied) return w->Flush(), -1;
  // A size of 10,000 with 4096-byte chunks rounds up to 12,288; exact multiples, zero included,
  // stay as they are.
  e.aligned_size =
      e.tree.size % w->chunk_size ? e.tree.size + (w->chunk_size - e.tree.size % w->chunk_size) : e.tree.size;
  if (!w->OutZeros(e.aligned_size - e.tree.size)) return w->Flush(), -1;
  // Computed before the push, so the first file gets 2 and the next 3.
  e.index = static_cast<uint32_t>(w->entries.size() + 2);
  // Readers of an archive whose object footer is missing take the path from
  // here: it is the archive path itself ("/a//b/", "/"), not the tree's form.
  std::string doc = axf::FileFooterXml(e.archive_path, e.tree, e.index, e.source_file);
  // The footer text must be built before this, as the move empties the strings in e.
  w->entries.push_back(std::move(e));
  bool ok = w->WriteStructure(axf::kFileFooter, doc);
  // Flush stands first so that it runs even when the structure failed, and its own failure reaches
  // the result.
  ok = w->Flush() && ok;
  return ok ? 0 : -1;
}

bool Finish(AxfWriter* w) {
  if (w->finished) return true;
  if (w->RefuseIfFailed()) return false;
  if (!w->Begin()) return false;
  if (w->entries.empty()) {
    w->Fail(kErrNoFiles);
    return false;
  }
  bool ok = w->PadToChunk();
  if (ok) {
    // Taken after the padding, so it is the chunk at which the object footer itself starts.
    uint64_t footer_position = (w->write_pos - w->object_base) / w->chunk_size;
    std::vector<axf::TreeFile> files;
    files.reserve(w->entries.size());
    for (const Entry& e : w->entries) files.push_back(e.tree);
    ok = w->WriteStructure(axf::kObjectFooter, axf::ObjectFooterXml(w->Params(), axf::UtcTimeText(w->now_seconds()),
                                                                    footer_position, files));
  }
  ok = w->Flush() && ok;
  if (ok) w->finished = true;
  return ok;
}

}  // namespace

AxfWriter* axf_writer_open(const char* path) {
  if (!path || !*path) return nullptr;
  std::unique_ptr<axf::AxfIo> out = axf::AxfIoCreate(path);
  if (!out) return nullptr;
  return axf::AxfWriterOpenIo(std::move(out), path);
}

int axf_writer_set_setup(AxfWriter* w, const AxfWriterSetup* s) {
  if (!w || !w->open || !s) return -1;
  if (w->begun || !w->entries.empty()) {
    w->Fail(kErrSetupLate);
    return -1;
  }
  // Zero is let through and keeps the current chunk size.
  if (s->chunk_size != 0 && s->chunk_size < axf::kMinChunkSize) {
    w->Fail(kErrChunkSmall);
    return -1;
  }
  if (s->chunk_size > axf::kMaxBlockSize) {
    w->Fail(kErrChunkLarge);
    return -1;
  }
  // The checks come before the assignments, so a setup refused here changes nothing. The UUID text
  // is not examined until Begin parses it.
  for (const char* t : {s->object_name, s->description, s->application, s->creator}) {
    if (t && !axf::IsXmlSafeText(t, true)) {
      w->Fail("AXF setup text holds control characters or invalid UTF-8.");
      return -1;
    }
  }
  if (s->chunk_size) w->chunk_size = s->chunk_size;
  w->uuid_setup = OrEmpty(s->uuid);
  // A null object name or application keeps the current value, whereas a null UUID, description or
  // creator clears it.
  if (s->object_name) w->object_name = s->object_name;
  w->description = OrEmpty(s->description);
  if (s->application) w->application = s->application;
  w->creator = OrEmpty(s->creator);
  return 0;
}

int axf_writer_add_file(AxfWriter* w, const AxfWriterFile* f) {
  if (!w || !w->open || !f || !f->source_path || !*f->source_path) return -1;
  try {
    return AddFile(w, f);
  } catch (const std::bad_alloc&) {
    w->Fail("Out of memory while adding a file to the AXF object.");
    return -1;
  }
}

// A null archive path is derived from the source path, and a null media type becomes
// application/octet-stream; the remaining attributes are empty.
int axf_writer_add_file_path(AxfWriter* w, const char* source_path, const char* archive_path, const char* media_type) {
  AxfWriterFile f{};
  f.struct_size = sizeof f;
  f.entry_type = 1;
  f.source_path = source_path;
  f.archive_path = archive_path;
  f.media_type = media_type;
  return axf_writer_add_file(w, &f);
}

// Frees the writer whatever the outcome, so the return value is the only report: the handle and
// any text got from axf_writer_last_error are invalid afterwards.
int axf_writer_close(AxfWriter* w) {
  if (!w) return -1;
  bool ok = false;
  try {
    ok = w->open && Finish(w);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (w->out) {
    // Storage that only commits at close reports its failure here.
    if (!w->out->Close() && ok) {
      w->Fail(kErrCloseOutput);
      ok = false;
    }
    w->out.reset();
  }
  w->open = false;
  delete w;
  return ok ? 0 : -1;
}

// Closes the output without an object footer; what was already written is not removed here.
void axf_writer_abort(AxfWriter* w) {
  if (!w) return;
  if (w->out) w->out->Close();
  delete w;
}

int axf_writer_is_open(AxfWriter* w) { return w && w->open ? 1 : 0; }

// The pointer refers to the writer's own string, so copy the text before another call on the
// writer. A successful call does not clear an older message.
const char* axf_writer_last_error(AxfWriter* w) { return w ? w->last_error.c_str() : "No AXF writer."; }
