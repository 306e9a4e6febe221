/* media family. */
#ifndef QVUTIL_MEDIA_H
#define QVUTIL_MEDIA_H

#include "qvutil/types.h"

/* ---- AXF archives (SMPTE ST 2034-1) -------------------------------------
 * Writer: open, optionally set the object's parameters once, add files,
 * then close (or abort). Results: 0 or -1; the writer's last-error text says
 * why. A writer is used by one thread at a time. */

typedef struct AxfWriter AxfWriter;

/* Object parameters for axf_writer_set_setup. Null texts: see the header of
 * each field. */
typedef struct AxfWriterSetup {
  uint64_t reserved;       /* not read by the writer */
  uint64_t chunk_size;     /* 0 keeps the current one (4096); at least 1024 */
  const char* uuid;        /* object UUID text; null or empty: a random one */
  const char* object_name; /* null keeps "AXF Object" */
  const char* description; /* null empties it */
  const char* application; /* null keeps "qvutil axf_flat_writer" */
  const char* creator;     /* null empties it */
} AxfWriterSetup;

/* One file for axf_writer_add_file; every text may be null except the
 * source path. */
typedef struct AxfWriterFile {
  uint32_t struct_size; /* not read by the writer */
  uint32_t entry_type;  /* 0 or 1: a plain file (the only kind supported) */
  const char* source_path;
  const char* archive_path; /* null or empty: the source's base name */
  const char* media_type;   /* null or empty: "application/octet-stream" */
  const char* owner;
  const char* group;
  const char* permission;
  const char* processing;
  const char* byte_order;
  const char* creation_time;
  const char* last_modified_time;
  const char* last_accessed_time;
  const char* source_file; /* null or empty: the source path */
} AxfWriterFile;

QV_API AxfWriter* axf_writer_open(const char* path);
QV_API int axf_writer_set_setup(AxfWriter* writer, const AxfWriterSetup* setup);
QV_API int axf_writer_add_file(AxfWriter* writer, const AxfWriterFile* file);
QV_API int axf_writer_add_file_path(AxfWriter* writer, const char* source_path, const char* archive_path,
                                    const char* media_type);
QV_API int axf_writer_close(AxfWriter* writer);
QV_API void axf_writer_abort(AxfWriter* writer);
QV_API int axf_writer_is_open(AxfWriter* writer);
QV_API const char* axf_writer_last_error(AxfWriter* writer);

/* Reader: opens an archive read-only, lists its files, folders and symbolic
 * links and tells where each file's bytes lie (read them with the file
 * layer). Records are read in place; their layout is fixed. */

typedef struct AxfReader AxfReader;

typedef struct AxfEntryInfo {
  uint32_t type;           /* 1 file, 2 folder, 3 symbolic link */
  int64_t index;           /* "index" attribute; -1 when absent */
  int64_t position;        /* "position" attribute (blocks from the object base); -1 when absent */
  uint64_t block_size;     /* block size of the entry's object */
  uint64_t payload_offset; /* file offset of the first payload byte; 0 when unknown */
  uint64_t size;           /* bytes; 0 for links */
  uint64_t aligned_size;   /* size rounded up to the block size */
  uint64_t object_base;    /* file offset of the object's header structure */
  char object_uuid[64];
  char path[4096];
  char name[1024];
  char target[4096];
  char owner[256];
  char group[256];
  char permission[256];
  char processing[256];
  char byte_order[256];
  char media_type[256];
  char creation_time[256];
  char last_modified_time[256];
  char last_accessed_time[256];
} AxfEntryInfo;

typedef struct AxfObjectInfo {
  char uuid[64];
  char name[256];
  char type[256];
  uint64_t object_base;
  uint64_t header_offset;
  uint64_t footer_offset;
  uint64_t chunk_size;
  int64_t footer_position;
  int64_t header_position;
  int64_t collected_set_sequence;
} AxfObjectInfo;

/* Called by axf_list for each entry; a non-zero result stops the listing.
 * The record is valid only during the call. */
typedef int32_t (*AxfEntryCallback)(void* context, const AxfEntryInfo* entry);

QV_API AxfReader* axf_open(const char* path);
QV_API void axf_close(AxfReader* reader);
QV_API int axf_is_open(AxfReader* reader);
QV_API const char* axf_last_error(AxfReader* reader);
QV_API uint64_t axf_get_count(AxfReader* reader);
QV_API const AxfEntryInfo* axf_getinfo(AxfReader* reader, uint64_t index);
QV_API int axf_getinfo_copy(AxfReader* reader, uint64_t index, AxfEntryInfo* out);
QV_API int axf_find(AxfReader* reader, const char* path);
QV_API int axf_list(AxfReader* reader, AxfEntryCallback callback, void* context);
QV_API uint64_t axf_get_object_count(AxfReader* reader);
QV_API const AxfObjectInfo* axf_get_object_info(AxfReader* reader, uint64_t index);
QV_API const char* axf_entry_type_name(int type);

/* ---- end of AXF archives ------------------------------------------------ */

#endif
