/* media family. */
#ifndef QVUTIL_MEDIA_H
#define QVUTIL_MEDIA_H

#include "qvutil/types.h"

/* ---- FourCC class words ----
 * A code is a 32-bit value: a FourCC whose first character is the most
 * significant byte ('dnxh' is 0x646E7868), a WAVE format tag or a bitmap
 * compression number. Codes compare as whole values, so a FourCC and its
 * byte-reversed spelling are different codes. Every value from 0x88000000 up
 * is a host-private motion-JPEG code (0x8800001E and 0x8810001E: 8-bit
 * 4:2:2 Y'CbCr). */
#define QV_FCC_CLASS_VIDEO 0x8000000u
#define QV_FCC_CLASS_AUDIO 0x4000000u
#define QV_FCC_CLASS_INFO 0xC000000u /* video and audio bits together: 'tmcd' */
#define QV_FCC_CLASS_RGB 0x800000u
#define QV_FCC_CLASS_YUV 0x400000u
#define QV_FCC_CLASS_CMYK 0x200000u
#define QV_FCC_CLASS_KEYFRAMES 0x10000u
#define QV_FCC_CLASS_JPEG 0x8000u
#define QV_FCC_CLASS_MPEG 0x4000u
#define QV_FCC_CLASS_DV50 0x2000u
#define QV_FCC_CLASS_DV25 0x1000u

#ifdef __cplusplus
/* Exported with C++ linkage. The three pointers are never read or written;
 * they may be null. Results: the video class word or 0; QV_FCC_CLASS_AUDIO
 * for an audio code or 0; QV_FCC_CLASS_AUDIO for 'tmcd' or 0. */
QV_CXX_API uint32_t fccGetInfoVideo(uint32_t code, uint32_t* reserved1, char* reserved2, char* reserved3);
QV_CXX_API uint32_t fccGetInfoAudio(uint32_t code, uint32_t* reserved1, char* reserved2, char* reserved3);
QV_CXX_API uint32_t fccGetInfoInfo(uint32_t code, uint32_t* reserved1, char* reserved2, char* reserved3);
#endif

/* The class word for the streams `mask` asks for (QV_FCC_CLASS_VIDEO,
 * QV_FCC_CLASS_AUDIO or both; video wins): the video class, else
 * QV_FCC_CLASS_AUDIO, else QV_FCC_CLASS_INFO for 'tmcd'; 0 for a mask with
 * neither bit. The pointers are never read or written. */
QV_API uint32_t fccGetInfo(uint32_t code, uint32_t* reserved1, char* reserved2, char* reserved3, uint32_t mask);
/* Predicates on the class word; each answers 1 or 0. */
QV_API uint32_t fccIsVideo(uint32_t code);
QV_API uint32_t fccIsAudio(uint32_t code); /* audio and not video */
QV_API uint32_t fccIsInfo(uint32_t code);  /* 'tmcd' */
QV_API uint32_t fccIsSupported(uint32_t code);
QV_API uint32_t fccIsJpeg(uint32_t code);
QV_API uint32_t fccIsYUV(uint32_t code);
QV_API uint32_t fccIsRGB(uint32_t code);
QV_API uint32_t fccCanKeyframe(uint32_t code); /* streams that need key frames */

/* ---- FourCC predicates and codec properties ---- */
/* Each predicate answers 1 for a member, else 0. */
QV_API uint32_t IsHalfFloat(uint32_t code);
QV_API uint32_t fccCanDecodeTo16(uint32_t code);
QV_API uint32_t fccCodecIsBuiltIn(uint32_t code);
QV_API uint32_t fccHasAlpha(uint32_t code);
QV_API uint32_t fccIs8BitD1YUV(uint32_t code);
QV_API uint32_t fccIsAVCi(uint32_t code);
QV_API uint32_t fccIsAvidBlackLine(uint32_t code);
QV_API uint32_t fccIsAvidJfif(uint32_t code);
QV_API uint32_t fccIsAvidJpeg(uint32_t code);
QV_API uint32_t fccIsBayer(uint32_t code);
QV_API uint32_t fccIsCanonRaw(uint32_t code);
QV_API uint32_t fccIsCineForm(uint32_t code);
QV_API uint32_t fccIsCineFormRaw(uint32_t code);
QV_API uint32_t fccIsCompressedAudio(uint32_t code);
QV_API uint32_t fccIsDCI(uint32_t code);
QV_API uint32_t fccIsDNxHD(uint32_t code);
QV_API uint32_t fccIsDNxHR(uint32_t code);
QV_API uint32_t fccIsDPX(uint32_t code);
QV_API uint32_t fccIsDolbyVision(uint32_t code);
QV_API uint32_t fccIsDv100(uint32_t code);
QV_API uint32_t fccIsDv25(uint32_t code);
QV_API uint32_t fccIsDv50(uint32_t code);
QV_API uint32_t fccIsHDCamSR(uint32_t code);
QV_API uint32_t fccIsHEVC(uint32_t code);
QV_API uint32_t fccIsIMX(uint32_t code);
QV_API uint32_t fccIsJPEG2000(uint32_t code);
/* Two lists: fccIsJpegXS also takes 'jxs ', 'jxsi' and 'jxss'. */
QV_API uint32_t fccIsJPEGXS(uint32_t code);
QV_API uint32_t fccIsJpegXS(uint32_t code);
QV_API uint32_t fccIsJpegXSRGB(uint32_t code);
QV_API uint32_t fccIsJpegXSYUV(uint32_t code);
QV_API uint32_t fccIsLog(uint32_t code);
QV_API uint32_t fccIsMpeg(uint32_t code);
QV_API uint32_t fccIsPCMAudio(uint32_t code); /* every code but the compressed-audio ones */
QV_API uint32_t fccIsProRes(uint32_t code);
QV_API uint32_t fccIsRGB_16(uint32_t code);
QV_API uint32_t fccIsRawRGB(uint32_t code);
QV_API uint32_t fccIsSonyRaw(uint32_t code);
QV_API uint32_t fccIsStereo(uint32_t code);
QV_API uint32_t fccIsUnc3D(uint32_t code);
QV_API uint32_t fccIsXAVC(uint32_t code);
QV_API uint32_t fccIsXDCam(uint32_t code);
QV_API uint32_t fccIsYCbCr10(uint32_t code);
QV_API uint32_t fccIsYCbCr8(uint32_t code);
QV_API uint32_t fccIsh264(uint32_t code);
QV_API uint32_t fccPrefersYCrCb(uint32_t code);
QV_API uint32_t fccPrefersv210(uint32_t code);

/* 1 when the codes agree byte by byte after lower-casing each byte by the
 * current locale's character classes. */
QV_API uint32_t fccIsEqual(uint32_t a, uint32_t b);
/* Whether a stream coded `coded_width` wide may stand for `target_width`:
 * DVCPRO HD codes store 1920 as 1440 or 1280 and 1280 as 960; for other codes
 * the widths must be equal. */
QV_API uint32_t fccCanUseWidth(uint32_t code, int32_t coded_width, int32_t target_width);
/* Worst-case bytes of one frame of `code`. Answers 0 when a size computed
 * from the width and height does not fit in 32 bits (or the height is
 * negative): 0 is never a frame size, so a caller that allocates from the
 * result must treat it as failure. */
QV_API uint32_t fccGetMaxFrameSize(uint32_t code, uint32_t width, int32_t height, int32_t bit_depth,
                                   uint32_t frame_rate);
/* Compares two H.264 stream descriptions of the host, read as arrays of
 * 32-bit words (words 1, 2 and 4 must match, and the rates word 272 / word
 * 271 agree within 1.0). 0 for a null pointer or a zero word 271. */
QV_API uint32_t h264IsSimilar(const void* a, const void* b);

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
