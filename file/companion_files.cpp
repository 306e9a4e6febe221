// Media companion files: the files that share a clip's name (audio per
// channel or channel pair beside the video), the choice of a clip's video
// extension from such a list, and the probe of a video's audio files.
#include <strings.h>

#include <cstring>
#include <string>

#include "diag/errout.h"
#include "diag/redact.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

using qv_file::kPathSize;
constexpr size_t kNameSize = 256;
constexpr uint32_t kDirectory = 0x10;

// Channel suffixes of audio file names; the first group is four characters
// long, the second three.
constexpr const char* kChannelSuffixes[] = {".a12", ".a34", ".a56", ".a78", ".a9a", ".abc", ".ade", ".afg",
                                            ".a1",  ".a2",  ".a3",  ".a4",  ".a5",  ".a6",  ".a7",  ".a8"};

// Video and image extensions, as they are written back.
constexpr const char* kVideoExtensions[] = {
    "3gp",  "3g2", "263", "264",  "265",  "arc", "asf", "avi",  "avs", "bmp",  "braw", "cine", "crm", "dif",   "dhdr",
    "divx", "dng", "dps", "dpx",  "qv3d", "dv",  "dvs", "flv",  "gen", "gfx",  "exr",  "h264", "hdr", "hevc",  "ihss",
    "ismv", "j2c", "j2k", "jp2",  "js",   "krw", "ltv", "lxf",  "m2v", "m2ts", "mkv",  "mlv",  "mov", "movie", "mpd",
    "mp2",  "mp4", "mpg", "mpeg", "mts",  "mtv", "mxf", "ntv",  "omf", "omv",  "png",  "pgx",  "R3D", "raw",   "rm",
    "rgb",  "rtv", "tif", "tiff", "tga",  "ts",  "tvs", "vcap", "vcs", "webm", "wmv",  "xvid", "y4m", "yuv"};

// List entries that choose themselves when no video extension is listed
// (".rtin" also gathers the clip's extensions first).
constexpr const char* kAudioFallbacks[] = {".aac", ".aaf", ".aif", ".aiff", ".ogg", ".mp3", ".mpa", ".wav"};

bool IsAudioExtension(const char* ext) {
  return strcasecmp(ext, ".wav") == 0 || strcasecmp(ext, ".aif") == 0 || strcasecmp(ext, ".aiff") == 0;
}

// The length of the channel suffix that ends name (any letter case), 0 when
// it carries none. Only a suffix at the end counts: the clip's name is what
// precedes it.
size_t ChannelSuffixLength(const char* name) {
  const size_t n = std::strlen(name);
  for (const char* suffix : kChannelSuffixes) {
    const size_t s = std::strlen(suffix);
    if (n >= s && strcasecmp(name + n - s, suffix) == 0) return s;
  }
  return 0;
}

void ToLower(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

// The parts of a media path; an audio path's name loses its channel suffix.
struct MediaPath {
  char drive[3];
  char dir[kPathSize];
  char name[kNameSize];
  char ext[kNameSize];
};

void SplitMediaPath(const char* path, MediaPath* parts) {
  qvOSSplitPath(path, parts->drive, parts->dir, parts->name, parts->ext);
  if (IsAudioExtension(parts->ext)) parts->name[std::strlen(parts->name) - ChannelSuffixLength(parts->name)] = '\0';
}

// Appends text to the caller's list (kPathSize bytes); false when it does
// not fit.
bool AppendToList(char* list, const char* text) {
  const size_t used = std::strlen(list);
  const size_t n = std::strlen(text);
  if (used + n >= kPathSize) return false;
  std::memcpy(list + used, text, n + 1);
  return true;
}

// Splits a bare entry name at its last '.' into base and extension.
void SplitEntryName(const char* entry, char* base, char* ext) {
  const char* dot = std::strrchr(entry, '.');
  const size_t n = dot != nullptr ? static_cast<size_t>(dot - entry) : std::strlen(entry);
  std::memcpy(base, entry, n);
  base[n] = '\0';
  std::strcpy(ext, entry + n);
}

const char* KnownVideoExtension(const char* token) {
  for (const char* known : kVideoExtensions)
    if (strcasecmp(token, known) == 0) return known;
  return nullptr;
}

// Candidate path text: parts joined; false (last error 34) when the result
// would not fit in a path.
bool JoinPath(std::string& out, const char* a, const char* b, const char* c) {
  out.assign(a);
  out += b;
  out += c;
  if (out.size() >= kPathSize) {
    plat::SetLastError(ERROR_WRONG_DISK);
    return false;
  }
  return true;
}

bool CandidateExists(const char* base, const char* suffix, const char* ext) {
  std::string candidate;
  return JoinPath(candidate, base, suffix, ext) && qvOSFileExists(candidate.c_str());
}

}  // namespace

int32_t FindFileExtensions(char* path, char* list) {
  if (path == nullptr || list == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  MediaPath parts;
  SplitMediaPath(path, &parts);
  char base[kNameSize];
  std::strcpy(base, parts.name);

  // A ".rtin" clip named with a trailing capital A stands for the clip
  // without it, when that file is there.
  const size_t name_len = std::strlen(parts.name);
  if (strcasecmp(parts.ext, ".rtin") == 0 && name_len > 0 && parts.name[name_len - 1] == 'A') {
    char name[kNameSize];
    std::memcpy(name, parts.name, name_len - 1);
    name[name_len - 1] = '\0';
    char other[kPathSize];
    qvOSMakePath(other, parts.drive, parts.dir, name, parts.ext);
    if (other[0] != '\0' && qvOSFileExists(other)) {
      std::strcpy(path, other);  // never longer than the path it replaces
      std::strcpy(base, name);
    }
  }

  char pattern[kPathSize];
  qvOSMakePath(pattern, parts.drive, parts.dir, "*", nullptr);
  if (pattern[0] == '\0') return 1;
  FindFileData data;
  const int64_t h = qvOSFindFirstFile(pattern, &data);
  if (h == -1) return 1;
  bool left_out = false;
  do {
    if ((data.dwFileAttributes & kDirectory) != 0) continue;
    char entry_base[sizeof data.cFileName];
    char entry_ext[sizeof data.cFileName];
    SplitEntryName(data.cFileName, entry_base, entry_ext);
    if (IsAudioExtension(entry_ext)) {
      const size_t suffix = ChannelSuffixLength(entry_base);
      if (suffix != 0) {
        const size_t cut = std::strlen(entry_base) - suffix;
        std::strcpy(entry_ext, entry_base + cut);
        ToLower(entry_ext);
        entry_base[cut] = '\0';
      }
    }
    if (strcasecmp(entry_base, base) == 0 && !AppendToList(list, entry_ext)) left_out = true;
  } while (qvOSFindNextFile(h, &data) != 0);
  qvOSFindClose(h);
  // Set after the enumeration, whose end sets its own code.
  if (left_out) plat::SetLastError(ERROR_WRONG_DISK);
  return 1;
}

int32_t ChooseVideoExtension(char* path, char* list) {
  if (path == nullptr || list == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  MediaPath parts;
  SplitMediaPath(path, &parts);

  // The tokens are read from a copy: the caller's list keeps its text.
  std::string tokens(list);
  std::string choice;
  bool second_choice = false;
  for (size_t pos = 0; pos < tokens.size() && choice.empty();) {
    size_t end = tokens.find('.', pos);
    if (end == std::string::npos) end = tokens.size();
    if (end > pos) {
      const std::string token = tokens.substr(pos, end - pos);
      if (const char* known = KnownVideoExtension(token.c_str())) {
        if (strcasecmp(known, "mp4") == 0)
          second_choice = true;
        else
          choice = std::string(".") + known;
      }
    }
    pos = end + 1;
  }
  if (choice.empty() && second_choice) choice = ".mp4";

  if (choice.empty()) {
    // The first entry: its leading dots and its first token.
    size_t end = tokens.find_first_not_of('.');
    if (end != std::string::npos) end = tokens.find('.', end);
    const std::string first = tokens.substr(0, end);
    if (strcasecmp(first.c_str(), ".rtin") == 0) {
      FindFileExtensions(path, list);
      choice = ".rtin";
    } else {
      for (const char* fallback : kAudioFallbacks)
        if (strcasecmp(first.c_str(), fallback) == 0) choice = fallback;
    }
  }

  if (choice.empty()) {
    ErrOut("\nCant find ext : %s (%s)", qv_diag::RedactUrlForLog(path).c_str(), list);
    if (list[0] == '\0') FindFileExtensions(path, list);
    return 1;
  }
  const char* ext = strcasecmp(choice.c_str(), parts.ext) == 0 ? parts.ext : choice.c_str();
  char rebuilt[kPathSize];
  qvOSMakePath(rebuilt, parts.drive, parts.dir, parts.name, ext);
  // A path that does not fit stays as it was (last error 34).
  if (rebuilt[0] == '\0') return 0;
  std::strcpy(path, rebuilt);
  return 1;
}

uint32_t FindAudioForVideo(const char* video, const char* audio_ext, char* out) {
  if (video == nullptr || audio_ext == nullptr) return 0;
  MediaPath parts;
  qvOSSplitPath(video, parts.drive, parts.dir, parts.name, parts.ext);
  const size_t name_len = std::strlen(parts.name);
  if (name_len > 0 && parts.name[name_len - 1] == '*') parts.name[name_len - 1] = '\0';

  char base[kPathSize];
  qvOSMakePath(base, parts.drive, parts.dir, parts.name, nullptr);
  if (out != nullptr) std::strcpy(out, base);
  if (base[0] == '\0') {
    // Without its base every candidate would name a file of another folder.
    if (parts.name[0] != '\0' || parts.dir[0] != '\0' || parts.drive[0] != '\0') plat::SetLastError(ERROR_WRONG_DISK);
    return 0;
  }
  const auto has = [&](const char* suffix) { return CandidateExists(base, suffix, audio_ext); };

  if (has("")) return 8;

  uint32_t value = 0;
  if (has(".A1")) {
    value = 1;
  } else {
    if (has(".a1")) value |= 1;
    if (has(".a2")) value |= 2;
  }
  if (has("a1"))
    value = 0x1000000;
  else if (has(".A2"))
    value = (value & 1) != 0 ? 3 : 2;
  const uint32_t before_a2 = value;
  if (has("a2")) value |= 0x2000000;
  if ((before_a2 & 3) == 0 && (has(".aa") || has(".AA"))) return 4;
  if (has("_1") && has("_2")) value = 48;
  if (has(".r") || has(".l") || has(".R") || has(".L")) value = 0x10000000;
  if (has(".A1234")) value |= 0x180;
  if (has(".A12")) value |= 0xC0;
  if (has(".A34")) value |= 0x300;
  if (has(".A56")) value |= 0xC00;
  if (has(".A78")) value |= 0x3000;

  // Channel files named after their channels, not the clip, in its folder.
  char folder[kPathSize];
  qvOSMakePath(folder, parts.drive, parts.dir, nullptr, nullptr);
  if (folder[0] != '\0' || (parts.drive[0] == '\0' && parts.dir[0] == '\0')) {
    const auto channel = [&](const char* name) { return CandidateExists(folder, name, audio_ext); };
    if (channel("audio12")) {
      if (value == 0 && out != nullptr) std::strcpy(out, folder);
      value |= 0x30000;
    }
    if (channel("audio34")) value |= 0xC0000;
    if (channel("audio56")) value |= 0x300000;
    if (channel("audio78")) value |= 0xC00000;
  }
  return value;
}
