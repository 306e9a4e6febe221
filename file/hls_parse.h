// Text parsers behind the HLS virtual file: media playlists, JSON segment
// manifests, timeranges, and the resolution of segment names against the
// address or folder of the list that names them. Pure functions: no file
// is touched, so tests and fuzzers can drive them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_hls {

// Playlists and manifests larger than this are refused (last error 27):
// jsmn keeps offsets in int, and a longer list is no sane playlist.
constexpr uint64_t kMaxListBytes = 16u << 20;

struct PlaylistEntry {
  std::string name;     // the URI line as written, trimmed
  double duration = 0;  // #EXTINF seconds (0 when unreadable)
  bool ranged = false;  // an #EXT-X-BYTERANGE applied
  uint64_t range_length = 0;
  uint64_t range_offset = 0;  // byte of the named file the range starts at
};

struct PlaylistResult {
  std::vector<PlaylistEntry> entries;
  // Segments left out: a malformed or overflowing #EXT-X-BYTERANGE, or a
  // range of length 0.
  uint32_t bad_ranges = 0;
};

// False when the first line does not begin with "#EXTM3U". Lines end at LF
// (a CR before it is dropped); blank lines are skipped; a segment is an
// #EXTINF followed by a URI line, and a list that ends before the URI line
// adds nothing.
bool ParsePlaylist(std::string_view text, PlaylistResult* out);

struct ManifestEntry {
  std::vector<std::string> addresses;  // JSON-decoded "url"/"s3_uri" values, in order
  bool has_timerange = false;
  double start = 0;
  double length = 0;
};

// The manifest must be a JSON array; each element that is an object is one
// entry, whose "url" and "s3_uri" string values (at any depth inside it)
// are its addresses and whose first "timerange" string is its time.
// Keys are matched by their decoded text. False when the text is not such
// an array or does not tokenize.
bool ParseManifest(std::string_view text, std::vector<ManifestEntry>* out);

// "[<s>[:<ns>]_<s>[:<ns>])": start and length in seconds. False without a
// '_', without numbers, or with the end before the start.
bool ParseTimeRange(std::string_view text, double* start, double* length);

// RFC 3986 section 5.2 reference resolution (strict), dot segments removed.
std::string ResolveReference(std::string_view base, std::string_view ref);

// How names of one list are resolved.
struct NameBase {
  bool network = false;  // the list was read from a network address
  std::string base;      // that address, or the list's folder (with a trailing separator)
};

NameBase MakeNameBase(const char* list_path);

// The path or address a name stands for, or false when it must not be
// opened: empty, holding a NUL, or (for a network list) not resolving to a
// network address.
bool ResolveSegmentName(const NameBase& base, std::string_view name, std::string* out);

}  // namespace qv_hls
