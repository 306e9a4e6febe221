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

/* ---- end of AXF archives ------------------------------------------------ */

#endif
