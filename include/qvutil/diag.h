/* Diagnostics: load entry point, debugger output, error codes, the error
 * list and the error output front ends. */
#ifndef QVUTIL_DIAG_H
#define QVUTIL_DIAG_H

#include "qvutil/types.h"

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

/* Called by the library's own constructor (reason 1) and destructor
 * (reason 0); answers 1. */
QV_API int32_t DllMain(void* module, uint32_t reason, void* reserved);

/* Formats (cut at 17,884 characters) and writes to the debugger output only.
 * The debugger output is silent unless QVUTIL_DEBUG_STDERR is set and not
 * "0", in which case it goes to stderr. */
QV_API void _DbgOut(const char* format, ...) QV_PRINTF(1, 2);
QV_API void _DbgOutString(uint64_t ignored, const char* text);

/* ---- error codes ----
 * An ErrCode: severity in bits 31-30 (0x40000000 information, 0x80000000
 * warning, 0xC0000000 error), bit 29 marks the library's own structured
 * codes (facility bits 27-16, category 15-12, code number 11-0); without
 * it the value is a Windows system error code. */

/* "success" for 0, else one readable line for the code. The text lives in a
 * per-thread buffer that the thread's next call overwrites; do not free. */
QV_API const char* qvOSGetErrorMessage(uint32_t code);

/* ---- error list ----
 * One process-wide list of the latest 999 messages, numbered from 0. */

/* Stores a message. 0 stored (or the list is off), 0xFFFFFFFE folded into
 * the newest entry, 0xFFFFFFFF no memory; any other value n: stored, and
 * the previous message had occurred n times in a row. */
QV_API uint32_t ErrLogPut(uint32_t code, const char* text);
/* Renders entry `number` (0: the oldest; -1: answers the number after the
 * newest) into `text`, which must hold 4,283 bytes. Modes: 0 or 50 plain
 * line, 100 HTML, 200 HTML table row, 300 XML, other: the text alone.
 * Answers the number to ask for next, 0xFFFFFFFF when there is no such
 * entry, 0 when the list is off. Any out pointer may be null. */
QV_API uint32_t ErrLogGet(int32_t number, uint32_t mode, uint32_t* out_number, uint32_t* out_year_month,
                          uint32_t* out_weekday_day, uint32_t* out_hour_minute, uint32_t* out_second_ms,
                          uint32_t* out_code, char* text);
/* Milliseconds of the performance counter now; 0 when the list is off. */
QV_API int64_t ErrLogGetCurrentMs(void);
/* Millisecond time of the newest entry; 0 when the list is off or empty. */
QV_API uint32_t ErrLogGetLastChange(void);
/* Millisecond time of the entry numbered 0; 0 when the list is off. */
QV_API uint32_t ErrLogGetStartMs(void);

/* ---- error log file ----
 * While the EnableLog setting is on and a log file is named and armed (or
 * opened by ErrLogSetMode 0), every stored message is also written,
 * numbered and time-stamped, to the log file. Each function answers 0. */

/* Closes the current log and names the next one after `name` (from its
 * first letter or digit on, one path component) in the folder of the
 * DefaultLogName template, with a time stamp; rotates old files of that
 * name (MaxLogFiles) and arms logging: the next report opens the file. */
QV_API int32_t ErrLogSetFileName(const char* name);
/* Closes the current log and names the next one from a full path (with a
 * time stamp added to its name); does not arm. */
QV_API int32_t ErrLogSetName(const char* path);
/* set 0: copies the current log path into `buffer` (at least 260 bytes);
 * otherwise ErrLogSetName(buffer). */
QV_API int32_t ErrLogGetName(char* buffer, int32_t set);
/* 0 open the named log now (an optional new name in `text`) and turn
 * logging on; 1 close and delete the log file; 4 write the list as a table
 * into the file `text` names (empty: a new name in the configuration
 * folder, written back into `text`, which then needs 260 bytes); -1 clear
 * the list and restart the numbers at 0. */
QV_API int32_t ErrLogSetMode(uint32_t mode, char* text);
/* Writes the closing line, closes the file and clears the list. */
QV_API int32_t ErrLogClose(void);
/* "hh:mm:ss" (blank-padded) into a buffer of at least 9 bytes. */
QV_API int32_t ErrGetMs(char* buffer);
/* Deletes the oldest of this log's files (base name, time stamp, optional
 * clash number, extension) in `folder` until maximum - 1 remain. */
QV_API void qvErrLog_RotateFiles(const char* folder, const char* base, const char* ext, uint32_t maximum);

/* ---- CSV event log ----
 * Numbered files "event_<10 digits>_<date>-<time>.csv" of at most 2500
 * events in the web-server folder's "events/" (at most 100 such files are
 * kept), with the header "Date-Time, Timecode, Event, Code, SubCode,
 * Description, Details". Texts holding a comma, a quote or a line end are
 * quoted the CSV way. Every line is also reported through ErrOut. Safe
 * from any thread. */

/* Logs one event (null texts are empty fields); 0, or 1 when the line
 * could not be made. */
QV_API int32_t qvEventLog_Event(uint32_t code, uint32_t sub_code, const char* event, const char* description,
                                const char* details, const char* timecode);
/* Makes `path` the current event file (created when missing, appended to
 * otherwise; the header goes only into an empty file). Answers 0. */
QV_API int32_t qvEventLog_SetName(const char* path);
/* Closes the current file; the next event starts a new one. Answers 0. */
QV_API int32_t qvEventLog_Close(void);
/* The current file's path, empty when none; valid until it changes. */
QV_API const char* qvEventLog_GetName(void);
QV_API uint32_t qvEventLog_GetLastEventCode(void);
QV_API uint32_t qvEventLog_GetLastEventSubCode(void);
#ifdef __cplusplus
/* Appends the names of the "*.csv" files of the events folder, in name
 * order, and answers the highest event-file number (0 when none). A plain
 * (undecorated) name that takes a C++ vector: callable from C++ only. */
QV_API uint32_t qvEventLog_FindFiles(std::vector<std::string>& names);
#endif

/* ---- error output front ends ----
 * Each stores the message in the error list and writes it to the debugger
 * output (unless it was folded). Formats are never taken from outside
 * text: pass such text as an argument of "%s". */

/* Formats (cut at 17,883 characters) and stores with code 0; answers 0. */
QV_API int32_t ErrOut(const char* format, ...) QV_PRINTF(1, 2);
/* Formats, then ErrStrOut(code, text, file, line); answers 0. */
QV_API int32_t ErrFmtOut(uint32_t code, const char* file, uint32_t line, const char* format, ...) QV_PRINTF(4, 5);
/* Stores one ready text, prefixed with "file(line) : " when both are given.
 * A text above 17,884 characters only goes to the debugger output. Answers
 * 0xFFFFFFFF for a null text, else 0. */
QV_API int32_t ErrStrOut(uint32_t code, const char* text, const char* file, uint32_t line);
/* Errors go to ErrMsgBox when the ShowErrors setting is on and UseErrorBox
 * is 1; everything else to ErrMsgOut. */
QV_API int32_t ErrMsg(int32_t code, const char* text, const char* caption, void* owner, const char* file,
                      uint32_t line);
/* Stores the message with the code's text, then sends window message 2022
 * to the notify window (answers 1) or shows a message box (answers its
 * result: 1 OK, 2 Cancel). */
QV_API int32_t ErrMsgBox(int32_t code, const char* text, const char* caption, void* owner, const char* file,
                         uint32_t line);
/* Stores the message with the code's text and sends window message 2022
 * when a notify window is registered; answers 0. */
QV_API int32_t ErrMsgOut(int32_t code, const char* text, const char* caption, void* owner, const char* file,
                         uint32_t line);
/* Debugger output only, with the code's text; answers 0. */
QV_API int32_t ErrMsgDbg(int32_t code, const char* text, const char* caption, void* owner, const char* file,
                         uint32_t line);
/* Non-null: message 2022 goes to this window; null: no more messages. */
QV_API int32_t ErrMsgNotifyQX(void* window);
/* On with a window: ErrMsgOut shows a message box instead. */
QV_API int32_t ErrMsg2QXActive(void* window, int32_t on);
QV_API int32_t ErrMsgQXTestActive(int32_t on);
QV_API int32_t ErrMsgUseBox(uint32_t value);
/* There is no window system here: no error output window is ever made. */
QV_API int32_t ErrMsgUseWindow(int32_t on);

/* Window message sent for each ErrMsg message while a window is registered;
 * wParam 1 information, 2 warning, 4 error, 0 otherwise; lParam the text. */
#define QV_ERRMSG_NOTIFY 2022u

/* Hooks a host installs to show message boxes and to receive window
 * messages (this library has no user interface of its own). Each is called
 * on the reporting thread, which waits for it. Without a box hook a box is
 * written to the debugger output and answers 1 (OK) at once; without a
 * window hook window messages are dropped. Install them before reporting
 * starts; null removes a hook. */
typedef int32_t (*QvMessageBoxHook)(void* context, void* owner, const char* text, const char* caption, uint32_t type);
typedef intptr_t (*QvWindowMessageHook)(void* context, void* window, uint32_t message, uintptr_t wparam,
                                        intptr_t lparam);
QV_API void ErrMsgSetBoxHook(QvMessageBoxHook hook, void* context);
QV_API void ErrMsgSetWindowHook(QvWindowMessageHook hook, void* context);

#endif
