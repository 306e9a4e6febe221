/*
 * Maps Windows error codes to fixed texts kept in one constant table. A code is found by binary
 * search, which relies on the rows standing in ascending order, so a new row has to go in at its
 * numeric place. The formatting call builds on that lookup and copies a text whole or not at all.
 * The table is constant, so calls need no lock, and neither function sets a last error.
 */
#include "platform/system_text.h"

#include <cstring>

namespace plat {

namespace {

// One row of the table. The text is a string literal, so a pointer handed out from it stays valid
// for as long as this code is loaded and must not be freed.
struct SystemText {
  DWORD code;
  const char* text;
};

// Sorted by code. ERROR_SECTOR_NOT_FOUND (27) is set by the playlist reader
// for a manifest that is too large.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_BAD_COMMAND, "The device does not recognize the command.\r\n"},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {27, "The drive cannot find the sector requested.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {ERROR_WRONG_DISK,
     "The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3) into drive %1.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_BAD_NETPATH, "The network path was not found.\r\n"},
    {ERROR_UNEXP_NET_ERR, "An unexpected network error occurred.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_SIGNAL_REFUSED, "The recipient process has refused the signal.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {ERROR_NO_DATA, "The pipe is being closed.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore.\r\n"},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress.\r\n"},
    {ERROR_NOACCESS, "Invalid access to memory location.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system.\r\n"},
};

}  // namespace

const char* SystemMessageText(DWORD code) {
  // The range is half-open: a match, if there is one, lies in [lo, hi). The row count comes from
  // the array size, so added rows are covered without another edit.
  size_t lo = 0, hi = sizeof kSystemTexts / sizeof kSystemTexts[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kSystemTexts[mid].code == code) return kSystemTexts[mid].text;
    // Either way mid itself is ruled out, by mid + 1 below or by the open end above, so the range
    // shrinks on each pass and the loop ends.
    if (kSystemTexts[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The range has closed on the place where the code would stand. Code 7, for example, falls
  // between index 6 (code 6) and index 7 (code 8): lo and hi meet at 7.
  return nullptr;
}

DWORD FormatSystemMessage(DWORD code, char* buffer, size_t size) {
  const char* text = SystemMessageText(code);
  // A null buffer gives 0, the same result as an unknown code, so the return value does not tell
  // the two apart.
  if (text == nullptr || buffer == nullptr) return 0;
  size_t len = std::strlen(text);
  // The terminator has to fit too. "Access is denied.\r\n" has 19 characters and needs a size of
  // 20; with 19 the call returns 0 and writes nothing, as texts are not truncated.
  if (len + 1 > size) return 0;
  std::memcpy(buffer, text, len + 1);
  // The count leaves out the terminator that was copied. No text in the table is empty, so 0 means
  // failure.
  return static_cast<DWORD>(len);
}

}  // namespace plat
