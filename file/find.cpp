// Folder enumeration: one handle type for every kind's listing (the path's
// kind lists through its table), a file counter and a recursive walk.
#include <cxxabi.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "diag/redact.h"
#include "file/file_kind.h"
#include "platform/last_error.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/os.h"

namespace {

constexpr size_t kPathLimit = 4096;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kSymlink = 0x400;
constexpr uint32_t kFailed = 0xFFFFFFFFu;

// The record behind a find handle (the handle is its address): the kind
// that lists, and the listing state its table made.
struct FindRecord {
  uint32_t kind = 0;
  const qv_file::FileListOps* list = nullptr;
  void* listing = nullptr;
};

FindRecord* RecordOf(int64_t handle) {
  return handle == 0 || handle == -1 ? nullptr : reinterpret_cast<FindRecord*>(handle);
}

bool IsDotName(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool EndsWithSep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// One folder being walked.
struct WalkFrame {
  int64_t handle;
  std::string root;  // ends with a separator
  uint32_t kept;     // first error kept with QV_RECURSE_KEEP_GOING
  bool first_pending;
  FindFileData data;
};

// Checks a root and starts its enumeration. Answers 0 with *frame filled, or
// the walk's answer for this root (0xFFFFFFFF for a bad root; the find
// error with QV_RECURSE_KEEP_GOING; 0 otherwise, the folder counting as
// empty), with *started false.
uint32_t StartFolder(const char* root, uint32_t flags, WalkFrame* frame, bool* started) {
  *started = false;
  if (root == nullptr || root[0] == '\0' || std::strlen(root) >= kPathLimit) return kFailed;
  std::string r(root);
  // A cloud folder is a name prefix: one written with its separator is a
  // folder for the walk (its listing says what it holds), whether or not
  // the store keeps a marker object for it.
  const bool local = qv_file::IsLocalKind(qv_file::KindForPath(root));
  if (!(!local && r.back() == '/') && !qvOSFileIsDir(root)) return kFailed;
  if (!EndsWithSep(r)) r += '/';
  if (r.size() >= kPathLimit) return kFailed;
  const std::string pattern = r + "*";
  frame->handle = qvOSFindFirstFile(pattern.c_str(), &frame->data);
  if (frame->handle == -1) {
    if ((flags & QV_RECURSE_KEEP_GOING) == 0) return 0;
    uint32_t code = plat::GetLastError();
    if (code == 0) code = kFailed;
    ErrOut("qvOSRecurseDirectory: unable to enumerate %s (error %u)", qv_diag::RedactUrlForLog(root).c_str(), code);
    return code;
  }
  frame->root = std::move(r);
  frame->kept = 0;
  frame->first_pending = true;
  *started = true;
  return 0;
}

// The walk, iterative: one frame per open folder on the heap, so the depth
// costs no stack. Symbolic links are never descended into: a link to a
// folder above would loop until the path limit.
uint32_t RecurseDirectoryWorker(uint64_t context, const char* root, RecurseDirectoryCallback callback, uint32_t flags,
                                uint8_t* stopped) {
  *stopped = 0;
  if (callback == nullptr) return kFailed;
  std::vector<WalkFrame*> stack;
  auto close_all = [&stack] {
    for (WalkFrame* f : stack) {
      qvOSFindClose(f->handle);
      delete f;
    }
    stack.clear();
  };
  {
    auto* frame = new WalkFrame;
    bool started = false;
    const uint32_t r = StartFolder(root, flags, frame, &started);
    if (!started) {
      delete frame;
      return r;
    }
    stack.push_back(frame);
  }
  // The result of a finished (or failed) sub-folder walk, delivered to the
  // frame on top.
  auto deliver = [&](uint32_t result, const std::string& folder) -> bool {
    if (result == 0) return true;
    if ((flags & QV_RECURSE_KEEP_GOING) == 0) return false;
    WalkFrame* top = stack.back();
    if (top->kept == 0) top->kept = result;
    ErrOut("qvOSRecurseDirectory: continuing after directory error %u at %s", result,
           qv_diag::RedactUrlForLog(folder.c_str()).c_str());
    return true;
  };
  try {
    while (!stack.empty()) {
      WalkFrame* f = stack.back();
      const char sep = RecordOf(f->handle)->list->separator;
      bool have = f->first_pending;
      f->first_pending = false;
      if (!have) have = qvOSFindNextFile(f->handle, &f->data) != 0;
      if (!have) {
        const uint32_t err = plat::GetLastError();
        if ((flags & QV_RECURSE_KEEP_GOING) != 0 && err != 0 && err != ERROR_NO_MORE_FILES && f->kept == 0) {
          f->kept = err;
          ErrOut("qvOSRecurseDirectory: enumeration stopped early at %s (error %u)",
                 qv_diag::RedactUrlForLog(f->root.c_str()).c_str(), err);
        }
        const uint32_t result = f->kept;
        const std::string folder = f->root;
        qvOSFindClose(f->handle);
        delete f;
        stack.pop_back();
        if (stack.empty()) return result;
        if (!deliver(result, folder)) {
          close_all();
          return result;
        }
        continue;
      }
      const char* name = f->data.cFileName;
      if (IsDotName(name)) continue;
      std::string path = f->root;
      if (path.back() != sep) path += sep;
      path += name;
      if (path.size() >= kPathLimit) continue;
      const uint32_t attributes = f->data.dwFileAttributes;
      if ((attributes & kDirectory) == 0) {
        if ((flags & QV_RECURSE_NO_FILES) != 0) continue;
        const uint32_t r = callback(context, path.c_str(), attributes);
        if (r != 0) {
          *stopped = 1;
          close_all();
          return r;
        }
        continue;
      }
      // S3 folder names keep their separator.
      if (path.back() != sep) path += sep;
      if (path.size() >= kPathLimit) continue;
      if ((flags & QV_RECURSE_FOLDERS) != 0) {
        const uint32_t r = callback(context, path.c_str(), attributes);
        if (r == QV_RECURSE_SKIP) continue;
        if (r != 0) {
          *stopped = 1;
          close_all();
          return r;
        }
      }
      if ((flags & QV_RECURSE_SUBFOLDERS) == 0 || (attributes & kSymlink) != 0) continue;
      auto* child = new WalkFrame;
      bool started = false;
      const uint32_t r = StartFolder(path.c_str(), flags, child, &started);
      if (started) {
        stack.push_back(child);
        continue;
      }
      delete child;
      if (!deliver(r, path)) {
        close_all();
        return r;
      }
    }
  } catch (...) {
    close_all();
    throw;
  }
  return 0;
}

}  // namespace

int32_t qvOSFindClose(int64_t handle) {
  FindRecord* record = RecordOf(handle);
  if (record == nullptr) return 0;
  const int32_t result = record->list->close(record->listing);
  delete record;
  return result;
}

int64_t qvOSFindFirstFile(const char* path, FindFileData* data) {
  if (path == nullptr) {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  if (data == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const qv_file::FileKind& kind = qv_file::KindForPath(path);
  if (kind.list == nullptr) {
    // The kind keeps nothing a folder name could list.
    plat::SetLastError(ERROR_INVALID_NAME);
    return -1;
  }
  auto* record = new (std::nothrow) FindRecord;
  if (record == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  record->kind = kind.code;
  record->list = kind.list;
  record->listing = kind.list->first(path, data);
  if (record->listing == nullptr) {
    delete record;
    return -1;
  }
  return reinterpret_cast<int64_t>(record);
}

const char* qvOSFindGetSeparator(int64_t handle) {
  FindRecord* record = RecordOf(handle);
  if (record == nullptr) return nullptr;
  return record->list->separator == '/' ? "/" : "\\";
}

int32_t qvOSFindNextFile(int64_t handle, FindFileData* data) {
  if (handle == -1) return 0;
  if (data == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  FindRecord* record = RecordOf(handle);
  if (record == nullptr) return 0;
  return record->list->next(record->listing, data);
}

uint64_t qvOSFileCount(const char* folder) {
  if (folder == nullptr || folder[0] == '\0' || std::strlen(folder) >= kPathLimit) return 0;
  std::string pattern(folder);
  // Both separators end a folder; "/" is added when neither does.
  if (!EndsWithSep(pattern)) pattern += '/';
  pattern += '*';
  if (pattern.size() >= kPathLimit) return 0;
  FindFileData data;
  const int64_t h = qvOSFindFirstFile(pattern.c_str(), &data);
  if (h == -1) return 0;
  uint64_t count = 0;
  do {
    if (!IsDotName(data.cFileName) && (data.dwFileAttributes & kDirectory) == 0) ++count;
  } while (qvOSFindNextFile(h, &data) != 0);
  qvOSFindClose(h);
  return count;
}

uint32_t qvOSRecurseDirectory(uint64_t context, const char* root, RecurseDirectoryCallback callback, uint32_t flags) {
  uint8_t stopped = 0;
  try {
    return RecurseDirectoryWorker(context, root, callback, flags, &stopped);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return kFailed;
  }
}
