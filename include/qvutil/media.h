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

#endif
