// The storage slots as the file layer calls them: each caller's null-slot
// default in one place, and the defaults a kind may name in its table.
#include <cstring>
#include <string>

#include "file/file_record.h"
#include "platform/file_attributes.h"

namespace qv_file {

bool ProbeByOpening(const FileKind& kind, const char* path, FileProbe* out) {
  const FileOpenArgs args{.kind = &kind,
                          .stripped_path = path,
                          .redirected_path = path,
                          .access = QV_GENERIC_READ,
                          .share = QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE,
                          .security = nullptr,
                          .disposition = QV_OPEN_EXISTING,
                          .flags = 0,
                          .template_file = 0,
                          .no_wait = true};
  FileRecord* r = kind.storage->open(args);
  if (r == nullptr) return false;
  out->size = r->size;
  // An object of size 0 is the marker a folder leaves behind.
  out->attributes = r->size > 0 ? plat::kAttrNormal : plat::kAttrDirectory;
  FileRelease(r);
  return true;
}

bool FolderHasEntryByListing(const FileKind& kind, const char* path) {
  if (kind.list == nullptr) return false;
  FindFileData data;
  void* listing = kind.list->first(path, &data);
  // Any entry, file or sub-folder, makes the folder exist; an empty one
  // exists when the store keeps its marker object (its name is the folder
  // path itself, which the listing never hands out).
  if (listing == nullptr) return StorageProbe(kind, path, nullptr);
  kind.list->close(listing);
  return true;
}

int32_t RemoveRefused(const char* /*path*/) { return -1; }

bool StorageProbe(const FileKind& kind, const char* path, FileProbe* out) {
  if (kind.storage->probe == nullptr) return false;
  FileProbe probe{.size = kUnknownSize, .attributes = plat::kAttrNormal};
  if (!kind.storage->probe(kind, path, &probe)) return false;
  if (out != nullptr) *out = probe;
  return true;
}

bool StorageFolderHasEntry(const FileKind& kind, const char* path) {
  return kind.storage->folder_has_entry != nullptr && kind.storage->folder_has_entry(kind, path);
}

int32_t StorageRemove(const FileKind& kind, const char* path) {
  return kind.storage->remove != nullptr ? kind.storage->remove(path) : 0;
}

bool StorageSameObject(const FileKind& kind, const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  if (kind.storage->identity == nullptr) return false;
  std::string ia, ib;
  return kind.storage->identity(a, &ia) && kind.storage->identity(b, &ib) && ia == ib;
}

}  // namespace qv_file
