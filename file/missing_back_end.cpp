// The operations every kind without its back end shares.
#include "file/missing_back_end.h"

#include <string>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/file_record.h"
#include "platform/last_error.h"

namespace qv_file {

namespace {

// Supplies the callbacks for kinds that recognise their paths but have no storage behind them. The
// open writes one error line and returns null, which the dispatch in open.cpp turns into -1.
// Reads, writes and listings still have entries to call, and these answer failure instead of
// leaving a null pointer in the table.
int32_t NoRead(FileRecord*, void*, uint32_t, uint32_t*, QV_OVERLAPPED*, uint64_t) { return 0; }
int32_t NoWrite(FileRecord*, const void*, uint32_t, uint32_t*, const void*) { return 0; }
// Goes through FileRecordFree so that the aux buffers are freed with the record; there is nothing
// to flush, hence the 1.
int32_t FreeOnly(FileRecord* r) {
  FileRecordFree(r);
  return 1;
}

void* FindsNothing(const char* /*path*/, FindFileData* /*data*/) {
  plat::SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}
int32_t NoNext(void* /*listing*/, FindFileData* /*data*/) {
  plat::SetLastError(ERROR_NO_MORE_FILES);
  return 0;
}
int32_t NoClose(void* /*listing*/) { return 0; }

}  // namespace

constexpr FileHandleOps kMissingSeekableOps = RecordHandleOps(NoRead, NoWrite, FreeOnly, true);
constexpr FileHandleOps kMissingStreamOps = RecordHandleOps(NoRead, NoWrite, FreeOnly, false);
constexpr FileListOps kMissingListOps{.first = FindsNothing, .next = NoNext, .close = NoClose, .separator = '/'};

FileRecord* MissingBackEndOpen(const FileOpenArgs& a) {
  const std::string line = "qvOSCreateFile(" + qv_diag::RedactUrlForLog(a.redirected_path) + ")-FAIL: no " +
                           a.kind->name + " back end in this build";
  ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvFile): %s\n", line.c_str());
  return nullptr;
}

}  // namespace qv_file
