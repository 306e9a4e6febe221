// Error codes and their texts.
#include "diag/error_codes.h"

#include <algorithm>
#include <cstdio>

#include "platform/system_text.h"
#include "qvutil/diag.h"

namespace {

// Turns a 32-bit code into one line of text, trying a series of forms in turn until one fits. A
// few fixed codes are answered first, then structured codes are split into bit fields and spelled
// out word by word from the tables. The rest go to the system's message text, then to a table of
// multimedia names, and last to a plain number. All text that is built goes into one per-thread
// buffer, so a second call on the same thread overwrites what the first returned.
constexpr size_t kTextSize = 1024;
// Per thread, so that a text stays valid until the caller's own next call.
thread_local char t_text[kTextSize];

// Bit 29 marks a structured code. It lies between the two severity bits and the facility field,
// and neither includes it.
constexpr uint32_t kOwnCodeBit = 0x20000000u;

const char* const kSeverityWords[4] = {"SUCCESS: ", "INFO: ", "WARNING: ", "ERROR "};

struct FacilityWord {
  uint32_t facility;
  const char* text;
};

// Matched against bits 16 to 27 of the code, so a value here must fit in 12 bits.
constexpr FacilityWord kFacilityWords[] = {
    {0x801, "[Pexil] "},  {0x802, "[Tessary] "}, {0x803, "[HBX] "},     {0x804, "[Ombrel] "}, {0x805, "[Corbish] "},
    {0x806, "[Sorrin] "}, {0x807, "[Halvet] "},  {0x808, "[Brenk] "},   {0x809, "[Lumira] "}, {0x80A, "[Doskel] "},
    {0x810, "[Fenwa] "},  {0x811, "[Gorlith] "}, {0xFFF, "[Kelvane] "},
};

// Categories 9 to 13 have no word (null).
const char* const kCategoryWords[16] = {
    "Handle->", "Channel->", "Memory->", "File->", "Read->", "Write->", "Hardware->", "MediaCmd->",
    "DFrame->", nullptr,     nullptr,    nullptr,  nullptr,  nullptr,   "Internal->", "Software->",
};

// The position in this array is the code's low 12 bits, so new words belong at the end: inserting
// one would shift the meaning of every later number.
const char* const kCodeWords[] = {
    "DList ",
    "Doesn't Exist ",
    "Unknown ",
    "Is Invalid ",
    "Is Bad ",
    "Is Null ",
    "Bad Selection ",
    "Local ",
    "Global ",
    "Shared ",
    "Is Free ",
    "Is Too Small ",
    "Opening ",
    "End ",
    "Reading ",
    "Writing ",
    "Closing ",
    "Not Found ",
    "No Open ",
    "Param ",
    "Param1 ",
    "Param2 ",
    "Param3 ",
    "Param4 ",
    "Param5 ",
    "Indirection ",
    "Add ",
    "Delete ",
    "Find ",
    "Callback ",
    "File Exists ",
    "Is Locked ",
    "No Allocation Available ",
    "Caused An Exception ",
    "Unable to seek",
    "Not Ready",
    "Not Enough Data",
    "Not Supported",
    "Too Large",
    "None Available",
    "Bad Format",
    "Out Of Range",
};
constexpr uint32_t kCodeWordCount = sizeof kCodeWords / sizeof kCodeWords[0];

// The value is signed so that the negative results can be written as such; the lookup converts the
// code to match.
struct NamedCode {
  int32_t value;
  const char* name;
};

// Multimedia file I/O, video-compressor and AVI file results, by the SDK
// constants' values. 0x80044071 (no compressor) has no name.
constexpr NamedCode kMultimediaNames[] = {
    {257, "MMIOERR_FILENOTFOUND:  "},
    {258, "MMIOERR_OUTOFMEMORY:  "},
    {259, "MMIOERR_CANNOTOPEN:  "},
    {260, "MMIOERR_CANNOTCLOSE:  "},
    {261, "MMIOERR_CANNOTREAD:  "},
    {262, "MMIOERR_CANNOTWRITE:  "},
    {263, "MMIOERR_CANNOTSEEK:  "},
    {264, "MMIOERR_CANNOTEXPAND:  "},
    {265, "MMIOERR_CHUNKNOTFOUND:  "},
    {266, "MMIOERR_UNBUFFERED:  "},
    {267, "MMIOERR_PATHNOTFOUND:  "},
    {268, "MMIOERR_ACCCESSDENIED:  "},
    {269, "MMIOERR_SHARINGVIOLATION:  "},
    {270, "MMIOERR_NETWORKERROR:  "},
    {271, "MMIOERR_TOOMANYOPENFILES:  "},
    {272, "MMIOERR_INVALIDFILE:  "},
    {1, "ICERR_DONTDRAW:  "},
    {2, "ICERR_NEWPALETTE:  "},
    {3, "ICERR_GOTOKEYFRAME:  "},
    {4, "ICERR_STOPDRAWING:  "},
    {-1, "ICERR_UNSUPPORTED:  "},
    {-2, "ICERR_BADFORMAT:  "},
    {-3, "ICERR_MEMORY:  "},
    {-4, "ICERR_INTERNAL:  "},
    {-5, "ICERR_BADFLAGS:  "},
    {-6, "ICERR_BADPARAM:  "},
    {-7, "ICERR_BADSIZE:  "},
    {-8, "ICERR_BADHANDLE:  "},
    {-9, "ICERR_CANTUPDATE:  "},
    {-10, "ICERR_ABORT:  "},
    {-100, "ICERR_ERROR:  "},
    {-200, "ICERR_BADBITDEPTH:  "},
    {-201, "ICERR_BADIMAGESIZE:  "},
    {-400, "ICERR_CUSTOM:  "},
    {static_cast<int32_t>(0x80044065u), "AVIERR_UNSUPPORTED:  "},
    {static_cast<int32_t>(0x80044066u), "AVIERR_BADFORMAT:  "},
    {static_cast<int32_t>(0x80044067u), "AVIERR_MEMORY:  "},
    {static_cast<int32_t>(0x80044068u), "AVIERR_INTERNAL:  "},
    {static_cast<int32_t>(0x80044069u), "AVIERR_BADFLAGS:  "},
    {static_cast<int32_t>(0x8004406Au), "AVIERR_BADPARAM:  "},
    {static_cast<int32_t>(0x8004406Bu), "AVIERR_BADSIZE:  "},
    {static_cast<int32_t>(0x8004406Cu), "AVIERR_BADHANDLE:  "},
    {static_cast<int32_t>(0x8004406Du), "AVIERR_FILEREAD:  "},
    {static_cast<int32_t>(0x8004406Eu), "AVIERR_FILEWRITE:  "},
    {static_cast<int32_t>(0x8004406Fu), "AVIERR_FILEOPEN:  "},
    {static_cast<int32_t>(0x80044070u), "AVIERR_COMPRESSOR:  "},
    {static_cast<int32_t>(0x80044072u), "AVIERR_READONLY:  "},
    {static_cast<int32_t>(0x80044073u), "AVIERR_NODATA:  "},
    {static_cast<int32_t>(0x80044074u), "AVIERR_BUFFERTOOSMALL:  "},
    {static_cast<int32_t>(0x80044075u), "AVIERR_CANTCOMPRESS:  "},
    {static_cast<int32_t>(0x800440C6u), "AVIERR_USERABORT:  "},
    {static_cast<int32_t>(0x800440C7u), "AVIERR_ERROR:  "},
};

// Moves *pos past what snprintf wrote, keeping the terminator in place.
void Advance(size_t* pos, int written) {
  // snprintf returns the length it wanted, not what fitted, so the position is held at 1023. That
  // leaves at least one byte for the next call and keeps the remaining size from wrapping below
  // zero. A negative result, a failure, moves nothing.
  if (written > 0) *pos = std::min(kTextSize - 1, *pos + static_cast<size_t>(written));
}

void Append(size_t* pos, const char* text) { Advance(pos, std::snprintf(t_text + *pos, kTextSize - *pos, "%s", text)); }

// Fields from the top: severity (2 bits), the mark bit, facility (12 bits), category (4) and
// number (12). For example 0xE8032005 has severity 3, facility 0x803, category 2 and number 5, and
// gives "ERROR [HBX] Memory->Is Null ".
const char* DecodeOwnCode(uint32_t code) {
  size_t pos = 0;
  t_text[0] = '\0';
  Append(&pos, kSeverityWords[code >> 30]);
  const uint32_t facility = (code >> 16) & 0xFFF;
  const char* facility_word = nullptr;
  for (const FacilityWord& f : kFacilityWords)
    if (f.facility == facility) facility_word = f.text;
  if (facility_word != nullptr)
    Append(&pos, facility_word);
  else
    Advance(&pos, std::snprintf(t_text + pos, kTextSize - pos, "[Unknown 0x%08X] ", code & 0x0FFF0000u));
  // Four bits cannot exceed the 16 slots of the table, so only the null entries need a fallback.
  const uint32_t category = (code >> 12) & 0xF;
  if (kCategoryWords[category] != nullptr)
    Append(&pos, kCategoryWords[category]);
  else
    Advance(&pos, std::snprintf(t_text + pos, kTextSize - pos, "Unknown0x%08X->", code & 0xF000u));
  // The table has 42 words, so 41 is the last number with one. Beyond it the low 16 bits are
  // shown, category included: 0xE803202A ends in "OutOfRange0x0000202A->".
  const uint32_t number = code & 0xFFF;
  if (number < kCodeWordCount)
    Append(&pos, kCodeWords[number]);
  else
    Advance(&pos, std::snprintf(t_text + pos, kTextSize - pos, "OutOfRange0x%08X->", code & 0xFFFFu));
  return t_text;
}

}  // namespace

const char* ErrCodeToText(uint32_t code) {
  // 0 and -1 always describe themselves; the thread's last error says
  // nothing about the code being decoded.
  if (code == 0) {
    std::snprintf(t_text, kTextSize, "%s", "Success");
    return t_text;
  }
  // Must come before the test of bit 29, which is set here too and would send -1 to the structured
  // decoder.
  if (code == 0xFFFFFFFFu) {
    std::snprintf(t_text, kTextSize, "%s", "Error:  Unknown error (-1)");
    return t_text;
  }
  if (code == 0x0053005Cu) return "ERROR: Unable to connect or get data";
  if (code == 0xEFFFE001u) return "ERROR: Connection no longer exists";
  if (code == 0xEFFFE024u) return "ERROR: Unable to connect or get data";

  // A small system code with the top bit set is that system code.
  if ((code & 0x7FFFFFFFu) < 1024) code &= 0x7FFFFFFFu;
  // Tested after the top bit was dropped from small codes, so 0x80000005 goes on as system code 5.
  if ((code & kOwnCodeBit) != 0) return DecodeOwnCode(code);

  // The system's text wins over the multimedia names, which are searched only when it has none.
  if (plat::FormatSystemMessage(code, t_text, kTextSize) > 0) return t_text;
  const int32_t value = static_cast<int32_t>(code);
  for (const NamedCode& n : kMultimediaNames) {
    if (n.value == value) {
      std::snprintf(t_text, kTextSize, "%s", n.name);
      return t_text;
    }
  }
  std::snprintf(t_text, kTextSize, "Unknown error code %d (0x%08X)", value, code);
  return t_text;
}

// Differs from ErrCodeToText only for zero, which gives a lower-case constant and leaves the
// thread's buffer untouched.
const char* qvOSGetErrorMessage(uint32_t code) {
  if (code == 0) return "success";
  return ErrCodeToText(code);
}
