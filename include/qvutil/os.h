/* Operating-system services: clocks, events, compression, threads,
 * synchronisation and processes. */
#ifndef QVUTIL_OS_H
#define QVUTIL_OS_H

#include "qvutil/types.h"

#ifndef __cplusplus
#include <uchar.h>
#endif

/* ---- clocks ---- */
/* Monotonic clocks for elapsed times and time-outs. */
QV_API int64_t qvOSGetMs(void);
QV_API int64_t qvOSGetMicro(void);
QV_API uint64_t qvOSGetNano(void);
/* Wall-clock time since 1970-01-01 UTC (100-ns resolution). */
QV_API uint64_t qvOSGetTimeMs(void);
QV_API uint64_t qvOSGetTimeMicro(void);
QV_API uint64_t qvOSGetTimeNano(void);
QV_API uint64_t qvOSGetTimePTPNano(void);
/* Time since local midnight (millisecond resolution). */
QV_API uint64_t qvOSGetTimeOfDayMs(void);
QV_API uint64_t qvOSGetTimeOfDayMicro(void);
QV_API uint64_t qvOSGetTimeOfDayNano(void);
/* Seconds east of UTC now (7200 for UTC+2). */
QV_API int32_t qvOSGetTimeZoneOffset(void);
/* Local date and time; null pointers are skipped. Month 1-12, day of week
 * 0 = Sunday. Returns 0. */
QV_API int32_t qvOSGetLocalTime(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* minute,
                                uint16_t* second, uint16_t* milliseconds, uint16_t* day_of_week);

/* Date-string flags. */
#define QV_DATE_24H 0x1u           /* long form: 24-hour time */
#define QV_DATE_UNDERSCORE 0x10u   /* 6_5_2024 and 13_05_00 */
#define QV_DATE_DASH 0x20u         /* 6-5-2024 and 13-05-00 */
#define QV_DATE_ISO_ZONE 0x40u     /* 2024-05-06 and T13:05:00.123+02:00 */
#define QV_DATE_ISO_MILLI 0x80u    /* 2024-05-06 and T13:05:00.123 */
#define QV_DATE_ISO_MICRO 0x100u   /* ... T13:05:00.123000 */
#define QV_DATE_ISO_NANO 0x200u    /* ... T13:05:00.123000000 */
#define QV_DATE_YEAR_FIRST 0x8000u /* with 0x10 or 0x20: 2024_5_6 */
#define QV_DATE_UTC 0x10000u       /* break the time down in UTC */
/* The date (buffer of 30 bytes) and time (20 bytes) texts of now; either
 * buffer may be null. 0, or -1 when the time cannot be broken down. */
QV_API int32_t qvOSGetDateTimeString(char* date, char* time, uint32_t flags);
/* The same for a given time, with the fraction printed as given. -1 also for
 * a year outside 0..9999 or a fraction outside 0..999999999 (0..999 for the
 * 0x40 form), which the buffers cannot hold. */
QV_API int32_t qvOSGetEpochDateTimeString(int64_t seconds, char* date, char* time, int32_t fraction, uint32_t flags);

/* ---- compression (zlib) ---- */
/* compressBound of len; 0 for a negative len (2 GiB or more). */
QV_API uint32_t qvOSCalcCompressedLen(int32_t len);
/* zlib format at the default level. The compressed length, or -1 for null
 * buffers, lengths above 0xFFFFFFFF or a destination that is too small. */
QV_API int64_t qvOSCompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_cap);
/* Inflates zlib or gzip data (detected from the header). Returns the number
 * of bytes produced; -1 bad arguments; 0 inflate set-up failed; -4 the
 * destination is too small or memory ran out; -3 corrupt data (or the
 * negated number of bytes produced before the corruption); -5 the input
 * ended before the end of the stream (truncated data). */
QV_API int64_t qvOSUncompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_cap);

/* ---- events ---- */
#define QV_WAIT_OBJECT_0 0u
#define QV_WAIT_TIMEOUT 0x102u
#define QV_WAIT_FAILED 0xFFFFFFFFu
#define QV_INFINITE 0xFFFFFFFFu

/* Named events live in a process-local namespace; creating an existing name
 * opens it and sets the last error 183. */
QV_API void* qvOSCreateEvent(void* security, int32_t manual_reset, int32_t initial_state, const char* name);
QV_API void* qvOSOpenEvent(uint32_t access, int32_t inherit, const char* name);
QV_API int32_t qvOSSetEvent(void* event);
QV_API int32_t qvOSResetEvent(void* event);
QV_API int32_t qvOSPulseEvent(void* event);
QV_API uint32_t qvOSWaitForEvent(void* handle, uint32_t timeout_ms);
/* At most 64 handles; a wait-all takes every object at once or none. */
QV_API uint32_t qvOSWaitForMultipleEvents(uint32_t count, void* const* handles, int32_t wait_all, uint32_t timeout_ms);
QV_API int32_t qvOSCloseEvent(void* handle);

/* ---- UUIDs and SMPTE 330M UMIDs ---- */
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif
/* The 16-byte identifier in the Windows in-memory layout. */
#ifndef QV_GUID_DEFINED
#define QV_GUID_DEFINED
typedef struct GUID {
  uint32_t Data1;   /* time_low */
  uint16_t Data2;   /* time_mid */
  uint16_t Data3;   /* time_hi_and_version */
  uint8_t Data4[8]; /* clock_seq_hi_and_reserved, clock_seq_low, node[6] */
} GUID;
#endif

/* A time-based (version 1) UUID: 60-bit time in 100-ns units since
 * 1582-10-15, strictly increasing within the process; a random clock
 * sequence per UUID and a random multicast node per process. Safe to call
 * from any thread. 1, or 0 for a null pointer. */
QV_API int32_t qvOSMakeGUID(GUID* out);
/* A 32-byte basic UMID: universal label 06 0A 2B 34 01 01 01 05 01 01 0F 20,
 * length 0x13, instance 00 00 00, then the material number: a new UUID, or
 * the 16 bytes given. 1, or 0 for a null pointer. */
QV_API int32_t qvOSGenerateUMID330(uint8_t out[32]);
QV_API int32_t qvOSSetUMID330(uint8_t out[32], const uint8_t material[16]);
/* Text regroupings; digits are neither checked nor case-changed. Each stops
 * at the input's terminator and always terminates its output (an empty
 * output for a null input); `out` must hold the whole form:
 * ConvertToMob: GUID text "{8-4-4-4-12}" to short mob text 16-12-4 (35);
 * ConvertToMobFULL: 64-digit UMID hex text to full mob text 26-6-16-12-4 (69);
 * the W forms write the same in 16-bit characters;
 * ConvertToUMID: short mob text back to GUID text (39);
 * ConvertToUUID: full mob text (optionally braced) to the GUID text of its
 * material number (39). */
QV_API void qvOSUMIDConvertToMob(char* out, const char* guid_text);
QV_API void qvOSUMIDConvertToMobW(char16_t* out, const char* guid_text);
QV_API void qvOSUMIDConvertToMobFULL(char* out, const char* umid_hex);
QV_API void qvOSUMIDConvertToMobFULLW(char16_t* out, const char* umid_hex);
QV_API void qvOSUMIDConvertToUMID(char* out, const char* mob_text);
QV_API void qvOSUMIDConvertToUUID(char* out, const char* full_mob_text);

/* ---- threads ---- */
/* Thread, process and semaphore handles share one table with events: any
 * of them can be waited on with qvOSWaitForEvent or
 * qvOSWaitForMultipleEvents (a thread or process is signalled when it has
 * ended). The values 0 and -1 mean no thread in the thread functions; -2
 * is the calling thread (qvOSGetCurrentThread) and -1 the calling process
 * (qvOSGetCurrentProcess). */
#define QV_CREATE_SUSPENDED 0x4u
#define QV_STILL_ACTIVE 259u
typedef uint32_t (*qvOSThreadProc)(void* arg);

/* Starts a thread (CREATE_SUSPENDED: it waits for qvOSResumeThread). The
 * name is not used. Returns the handle (close it with qvOSCloseThread) or 0;
 * *thread_id receives the kernel thread id, or 1 when the start failed. */
QV_API void* qvOSCreateThread(void* security, uint32_t stack_size, qvOSThreadProc start, void* arg, uint32_t flags,
                              uint32_t* thread_id, const char* name);
QV_API int32_t qvOSCloseThread(void* handle, const char* name);
QV_API void* qvOSGetCurrentThread(void);
QV_API uint32_t qvOSGetCurrentThreadId(void);
/* Ends the calling thread with the code; its stack unwinds. */
QV_API void qvOSExitThread(uint32_t code) __attribute__((noreturn));
/* Ends the calling thread when the handle names it; any other thread is
 * left alone (the call then fails with the last error 87). */
QV_API void qvOSExitSpecificThread(void* handle, uint32_t code);
/* 1 and the code (259 while the thread runs), or 0 (code 0). */
QV_API int32_t qvOSGetExitCodeThread(void* handle, uint32_t* code);
/* A thread that has ended answers its exit code; one that never ran (still
 * suspended at its start) is ended with the code (answer non-zero). A
 * running thread cannot be ended from outside here: 0, last error 50. */
QV_API uint32_t qvOSTerminateThread(void* handle, uint32_t exit_code);
/* Only a thread that has not started running (created suspended) can be
 * suspended here; otherwise 0xFFFFFFFF with the last error 50. */
QV_API uint32_t qvOSSuspendThread(void* handle);
/* The previous suspend count, or 0xFFFFFFFF. */
QV_API uint32_t qvOSResumeThread(void* handle);
/* Priorities -15, -2, -1, 0, 1, 2, 15 (idle ... time critical) are the
 * thread's nice values 19, 10, 5, 0, -5, -10, -20. */
QV_API int32_t qvOSGetThreadPriority(void* handle);
QV_API int32_t qvOSSetThreadPriority(void* handle, int32_t priority);
QV_API int32_t qvOSSetThreadPriorityBoost(void* handle, int32_t disable);
/* The previous mask, or 0. */
QV_API uint64_t qvOSSetThreadAffinityMask(void* handle, uint64_t mask);
QV_API void qvOSDisableAppNap(void);

/* ---- semaphores ---- */
/* Named semaphores are shared with the other processes of the same user;
 * creating an existing name opens it and sets the last error 183. */
QV_API void* qvOSCreateSemaphore(void* security, int32_t initial, int32_t maximum, const char* name);
QV_API void* qvOSOpenSemaphore(uint32_t access, int32_t inherit, const char* name);
/* Fails (last error 298) when the count would pass the maximum. */
QV_API int32_t qvOSReleaseSemaphore(void* handle, int32_t count, int32_t* previous);
QV_API uint32_t qvOSWaitForSingleSemaphore(void* handle, uint32_t timeout_ms);
QV_API int32_t qvOSCloseSemaphore(void* handle);

/* ---- critical sections ---- */
QV_API int32_t qvOSInitializeCriticalSection(QV_CRITICAL_SECTION* section);
QV_API void qvOSDeleteCriticalSection(QV_CRITICAL_SECTION* section);
/* 1 when entered. A deleted or damaged section is reported and refused (0,
 * last error 6): the caller must not go on as if it held it. */
QV_API int32_t qvOSEnterCriticalSection(QV_CRITICAL_SECTION* section);
QV_API void qvOSLeaveCriticalSection(QV_CRITICAL_SECTION* section);
QV_API int32_t qvOSTryEnterCriticalSection(QV_CRITICAL_SECTION* section);
/* One process-wide re-entrant lock for hosts' OpenGL work. */
QV_API void qvOSLockOpenGL(void);
QV_API void qvOSUnlockOpenGL(void);

/* ---- interlocked operations (sequentially consistent) ---- */
QV_API uint32_t qvOSInterlockedIncrement(volatile uint32_t* target);               /* the new value */
QV_API uint32_t qvOSInterlockedDecrement(volatile uint32_t* target);               /* the new value */
QV_API uint32_t qvOSInterlockedExchange(volatile uint32_t* target, int32_t value); /* the old value */
QV_API uint64_t qvOSInterlockedExchangePointer(volatile uint64_t* target, uint64_t value);
/* The old value; the target takes `exchange` only when it equalled
 * `comparand`. */
QV_API uint32_t qvOSInterlockedCompareExchange(volatile uint32_t* target, int32_t exchange, uint32_t comparand);
QV_API uint64_t qvOSInterlockedCompareExchangePointer(volatile uint64_t* target, uint64_t exchange, uint64_t comparand);

/* ---- processes ---- */
#define QV_IDLE_PRIORITY_CLASS 0x40u
#define QV_BELOW_NORMAL_PRIORITY_CLASS 0x4000u
#define QV_NORMAL_PRIORITY_CLASS 0x20u
#define QV_ABOVE_NORMAL_PRIORITY_CLASS 0x8000u
#define QV_HIGH_PRIORITY_CLASS 0x80u
#define QV_REALTIME_PRIORITY_CLASS 0x100u

typedef struct QV_PROCESS_INFORMATION {
  void* process; /* close with qvOSCloseThread / qvOSCloseEvent */
  void* thread;  /* the child's main thread */
  uint32_t process_id;
  uint32_t thread_id;
} QV_PROCESS_INFORMATION;

/* Starts a program without a shell: `application`, or else the first
 * argument of `command_line`, which is split by the Windows rules (quotes,
 * backslashes before quotes). `environment`: null, or "NAME=value\0"
 * strings ending with an empty one. Without `inherit_handles` the child
 * keeps only descriptors 0 to 2. The attribute and startup arguments are
 * accepted and not used; the suspended and UTF-16
 * environment flags are refused (last error 50). */
QV_API int32_t qvOSCreateProcess(const char* application, char* command_line, void* process_attributes,
                                 void* thread_attributes, int32_t inherit_handles, uint32_t creation_flags,
                                 void* environment, const char* current_directory, void* startup_info,
                                 QV_PROCESS_INFORMATION* process_information);
QV_API void* qvOSGetCurrentProcess(void);
QV_API uint32_t qvOSGetCurrentProcessId(void);
QV_API void* qvOSOpenProcess(uint32_t access, int32_t inherit, uint32_t process_id);
/* Priority classes are nice values 19, 10, 0, -5, -10, -20 of every thread
 * of the process (idle ... realtime). */
QV_API uint32_t qvOSGetPriorityClass(void* process);
QV_API int32_t qvOSSetPriorityClass(void* process, uint32_t priority_class);
QV_API int32_t qvOSEnumProcesses(uint32_t* process_ids, uint32_t bytes, uint32_t* bytes_returned);
/* Modules (load addresses) of the calling process only. */
QV_API int32_t qvOSEnumProcessModules(void* process, void** modules, uint32_t bytes, uint32_t* bytes_needed);
/* The module's file name in UTF-16 (null module: the program); the number
 * of units written before the terminating zero. */
QV_API uint32_t qvOSGetModuleBaseName(void* process, void* module, char16_t* name, uint32_t size);

/* ---- system load and volumes ---- */
#ifndef __cplusplus
#include <stdbool.h>
#endif
/* Load figures are whole percentages; each function keeps its previous
 * sample process-wide and takes no lock, so call each from one thread at a
 * time. */
/* The host process's processor load over all processors, smoothed over the
 * last samples; the first call answers 0. */
QV_API int32_t GetCpuUsage(void);
/* The processor load (percent of one processor) of the first process whose
 * command or program name equals `name` (letter case aside) since the
 * previous call; 0 on the first call and while no process matches. Null:
 * GetCpuUsage(). */
QV_API int32_t GetCpuUsageProc(const char* name);
/* The GPU's load; this platform has no GPU load interface, so it answers
 * GetSystemCpuUsage(). */
QV_API int32_t GetGpuUsage(void);
/* The load of all processors since the previous call (the first call: since
 * boot); -100 when the system times cannot be read. */
QV_API int32_t GetSystemCpuUsage(void);
/* Stores the used share of the process's address space, the used share of
 * physical memory and the physical memory in bytes (null pointers are
 * skipped); answers the first. */
QV_API int32_t GetMemoryUsage(uint64_t* virtual_percent, uint64_t* physical_percent, uint64_t* total_physical);
/* Drive letters do not exist here: stores "C" (no fixed drive found);
 * -1 for a null pointer, else 0. */
QV_API int32_t FindLastPhysicalDrive(char* drive);
/* Stores the mask of fixed and network drive letters from C up, which is 0
 * here; -1 for a null pointer, else 0. */
QV_API int32_t FindRecordDrives(uint32_t* mask);
/* True when the volume holding the path has a FAT file system (not exFAT). */
QV_API bool IsVolumeFAT(const char* path);
/* Free bytes of the volume holding the path (reserved blocks included); 0
 * when the path does not exist or names no local volume; -1 on failure. */
QV_API int64_t hbxGetDiskFreeSpace(const char* path);
/* Total bytes of the volume holding the path (the nearest existing folder
 * above a missing one); 0 when the path names no local volume; -1 on
 * failure. */
QV_API int64_t hbxGetDiskTotalSpace(const char* path);
/* The id of the first process whose command or program name holds `name`
 * (letter case aside); -1 when none does or the list cannot be read. */
QV_API int64_t qvOSFindHandle(const char* name);
/* ---- Serial ports and the front-panel LCD ---------------------------- */

/* Serial ports are handles of the library's handle table passed as 64-bit
 * values; 0 means no port. A Windows port name "\\.\COMn" (or "COMn")
 * names the device given by the environment variable QVUTIL_COMn when it is
 * set and not empty, else /dev/ttyS<n-1> (COM1 is /dev/ttyS0); any other
 * name is a device path. A port is opened for this process alone. */
QV_API int64_t qvOSSerialOpen(uint32_t port);
QV_API int64_t qvOSSerialOpenString(const char* device);
QV_API int32_t qvOSSerialClose(int64_t handle);
QV_API int32_t qvOSSerialRead(int64_t handle, void* buffer, uint32_t count, uint32_t* done);
QV_API int32_t qvOSSerialWrite(int64_t handle, const void* buffer, uint32_t count, uint32_t* done);
QV_API int32_t qvOSSerialFlush(int64_t handle);
QV_API int32_t qvOSSerialSetup(int64_t handle, uint32_t baud, uint8_t data_bits, uint32_t parity, int32_t stop_bits);
QV_API int32_t qvOSSerialSetTimeOuts(int64_t handle, uint32_t read_interval, uint32_t read_total_constant,
                                     uint32_t read_total_multiplier, uint32_t write_total_constant,
                                     uint32_t write_total_multiplier);
QV_API int32_t qvOSSerialGetStat(int64_t handle, int32_t item);
QV_API int32_t qvOSSerialSetStat(int64_t handle, int32_t item);
QV_API int32_t qvOSSerialDirection(void);
QV_API int32_t qvOSSerialSetupSystem(void);

/* One packet of the front-panel protocol. On the wire: command, length,
 * `length` data bytes, then the CRC-16/X-25 over those, low byte first. */
typedef struct LcdPacket {
  uint8_t command;
  uint8_t length;
  uint8_t data[22];
  uint16_t crc;
} LcdPacket;

QV_API int64_t lcdOpenCom(uint32_t port, uint32_t rate);
QV_API int64_t lcdOpenComString(const char* device, int32_t rate);
QV_API int32_t lcdCloseCom(void);
QV_API int32_t lcdPing(void);
QV_API int32_t lcdClear(void);
QV_API int32_t lcdStoreAsBoot(void);
QV_API int32_t lcdSetBaudRate(uint8_t rate);
QV_API int32_t lcdSendText(uint8_t row, uint8_t column, const uint8_t* text, uint32_t length);
QV_API int32_t lcdSetLED(uint32_t led, uint8_t first, uint8_t second);
QV_API int32_t lcdConfigureKeyPolling(uint8_t mask);
QV_API int32_t lcdReadKeyPress(int32_t wait);
QV_API int32_t lcdReadResponses(void);
QV_API int32_t lcdSetKelvaneKGraphic(void);
/* `out` holds at least 23 bytes. */
QV_API int32_t lcdConvertInputStringToArray(const char* text, uint8_t* out);
/* A length above 22 is refused (-1, last error 87) and nothing is sent. */
QV_API int32_t send_packet(LcdPacket* packet, int32_t wait);

/* ---- system information, libraries, language codes, location, shared
 * memory ---- */
#ifndef __cplusplus
#include <stdbool.h>
#endif
/* Module handles are load addresses (the values qvOSEnumProcessModules
 * lists). A library is loaded with every symbol bound at once; null on
 * failure (reported, last error 126 missing, 193 not a library). */
QV_API void* qvOSLoadLibrary(const char* path);
/* 1, or 0 for a null module or one that is not loaded. */
QV_API int32_t qvOSFreeLibrary(void* module);
/* An exported symbol of the module itself (not of the libraries it uses). */
QV_API void* qvOSGetProcAddress(void* module, const char* name);
/* Prints the verdict of the file's signature check to stdout; files here
 * carry no Authenticode signatures, so a readable file is "not signed".
 * Answers 0 (the release of the check's state), whatever the verdict. */
QV_API int32_t qvOSLoader(const char* path);
/* The host name into a buffer of at least 256 bytes; 0, or -1. */
QV_API int32_t qvOSGetComputerName(char* buffer);
/* The processor's rated clock in MHz, 0 when the system does not say. */
QV_API uint32_t qvOSGetCpuSpeed(void);
/* The working folder's length; when the buffer (size bytes) is too small,
 * the size it needs with the terminator, and nothing is written. 0 on
 * failure. */
QV_API uint32_t qvOSGetCurrentDirectory(uint32_t size, char* buffer);
/* Files here have no version resources: always -1. */
QV_API int32_t qvOSGetDllVersion(const char* path, uint32_t* major, uint32_t* minor, uint32_t* build,
                                 uint32_t* revision);
/* Total physical memory in MiB. */
QV_API uint32_t qvOSGetMemSize(void);
/* Cores (at most 24), or with `logical` the logical processors of a machine
 * whose cores run several threads; -1 on failure. The first call reports
 * the counts and the memory size. */
QV_API int32_t qvOSGetNumCpu(int32_t logical);
/* The program's full path into a buffer of at least 260 bytes; 0, or -1
 * when it does not fit in 259 characters. */
QV_API int32_t qvOSGetProgramPath(char* buffer);
/* 1 when an interface of the machine has that IPv4 address (its text
 * compared as written), else 0. */
QV_API int32_t qvOSIPExists(const char* address);
QV_API int32_t qvOsStackTrace(void);
/* Windows primary language ids and ISO 639 codes (upper case; 20044 is
 * "NOL", no language). out holds at least 4 bytes; 0, or -1 for an id not
 * known. `size` is not used. */
QV_API int32_t qvOSLangIDToStr(uint32_t id, uint32_t size, char* out, bool two_letters);
/* Two or three letters, any case, ending at a blank; 0, or -1. */
QV_API int32_t qvOSLangStrToID(const char* code, uint32_t* id);
/* There is no location service here: reports so and answers -1. */
QV_API int32_t qvOSGetLocation(double* latitude, double* longitude, double* third);
/* Named memory shared with the same user's other processes while any of
 * them has it open: a new name gives zeroed memory, an open one its
 * contents (it must be at least `size` bytes). The record (null on failure)
 * is given back with qvOSSMemClose, which answers 0. `flags` is kept, not
 * used. */
QV_API void* qvOSSMemOpen(const char* name, uint32_t flags, uint32_t size, void** view);
QV_API int32_t qvOSSMemClose(void* record);
/* ==== registry, numeric and rectangle helpers ====
 * Registry results are Windows error codes, 0 for success. Keys live in
 * this library's own registry (files under
 * ${XDG_CONFIG_HOME:-$HOME/.config}/qvutil/registry/); names compare without
 * regard to ASCII letter case. Value types: 1 string, 3 binary, 4 DWORD. */
typedef struct QvRegKey* QV_HKEY;
#define QV_HKEY_CLASSES_ROOT ((QV_HKEY)(intptr_t)(int32_t)0x80000000u)
#define QV_HKEY_CURRENT_USER ((QV_HKEY)(intptr_t)(int32_t)0x80000001u)
#define QV_HKEY_LOCAL_MACHINE ((QV_HKEY)(intptr_t)(int32_t)0x80000002u)
#define QV_HKEY_USERS ((QV_HKEY)(intptr_t)(int32_t)0x80000003u)
#define QV_HKEY_CURRENT_CONFIG ((QV_HKEY)(intptr_t)(int32_t)0x80000005u)
#define QV_KEY_READ 0x20019u
#define QV_KEY_WRITE 0x20006u
#define QV_KEY_ALL_ACCESS 0xF003Fu

/* Opening, creating and closing keys (this build's stand-ins for the
 * system's own calls, which hosts need for the functions below that take an
 * open key). A sub-key path is backslash-separated. */
QV_API int32_t qvRegOpenKey(QV_HKEY key, const char* sub_key, uint32_t access, QV_HKEY* result);
QV_API int32_t qvRegCreateKey(QV_HKEY key, const char* sub_key, uint32_t access, QV_HKEY* result);
QV_API int32_t qvRegCloseKey(QV_HKEY key);

/* Set (non-zero `set`) writes the value; get reads it into the caller's
 * storage (the number of bytes read is not reported). */
QV_API int32_t RegValueDword(QV_HKEY key, const char* name, uint32_t* value, int32_t set);
/* Set writes the text with its terminator; get reads into a buffer of
 * `size` bytes and always terminates it (234 when the text and its
 * terminator do not fit). */
QV_API int32_t RegValueString(QV_HKEY key, const char* name, char* text, uint32_t size, int32_t set);
QV_API int32_t RegValueBin(QV_HKEY key, const char* name, void* data, uint32_t size, int32_t set);
/* The same on root\sub_key, opened for the call (made when setting). A
 * failure to open or make the key answers the negated error code (-1 for
 * QuickRegValueBin). */
QV_API int32_t QuickRegValueDword(QV_HKEY root, const char* sub_key, const char* name, uint32_t* value, int32_t set);
QV_API int32_t QuickRegValueString(QV_HKEY root, const char* sub_key, const char* name, char* text, uint32_t size,
                                   int32_t set);
QV_API int32_t QuickRegValueBin(QV_HKEY root, const char* sub_key, const char* name, void* data, uint32_t size,
                                int32_t set);
/* Appends the number (signed decimal) and, when given, "\\" and sub_key. The
 * buffer must have room. */
QV_API void RegBuildKey(char* path, uint32_t number, const char* sub_key);
/* Copies the source key's values and sub-keys into a key `name` under
 * dest_parent (made when missing). The new key itself is never copied into
 * itself, wherever it lies. */
QV_API int32_t RegCopyKey(QV_HKEY source, QV_HKEY dest_parent, const char* name);

/* (a x b, wrapped to 32 bits) / c, truncated toward zero; 0 when c is 0. */
QV_API int32_t MulDivTrunc(int32_t a, int32_t b, int32_t c);
/* The index of the entry of an ascending table nearest to the value (a
 * value halfway between two entries gives the higher one). */
QV_API int32_t NearestLongValue(int32_t value, const int32_t* table, int32_t count);

typedef struct QV_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QV_RECT;

QV_API void rcOffset(QV_RECT* rect, int32_t dx, int32_t dy);
QV_API void rcInflate(QV_RECT* rect, int32_t dx, int32_t dy);
QV_API void rcDeflate(QV_RECT* rect, int32_t dx, int32_t dy);
/* True when the rectangle is at least 1 wide and 1 high. */
QV_API int32_t rcValid(const QV_RECT* rect);
/* Shrinks the rectangle by factor/1000 of its size on each side, shifts it
 * toward the focus point (x, y) of the reference area width x height and
 * keeps it inside that area. True when the result is valid; false, with the
 * rectangle unchanged, for a reference area without width or height. */
QV_API int32_t rcZoomIn(QV_RECT* rect, int32_t x, int32_t y, int32_t factor, int32_t width, int32_t height);

#endif
