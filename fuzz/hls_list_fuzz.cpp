// The HLS list parsers over arbitrary text: the input is tried as a media
// playlist, as a JSON segment manifest and as a timerange, and its first
// line serves as a base address against which the rest resolves.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file/hls_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv_hls::PlaylistResult list;
  if (qv_hls::ParsePlaylist(text, &list)) {
    for (const qv_hls::PlaylistEntry& e : list.entries)
      if (e.name.empty() || (e.ranged && (e.range_length == 0 || e.range_offset > UINT64_MAX - e.range_length)))
        __builtin_trap();
  }
  std::vector<qv_hls::ManifestEntry> entries;
  if (qv_hls::ParseManifest(text, &entries)) {
    for (const qv_hls::ManifestEntry& e : entries)
      if (e.addresses.empty() || (e.has_timerange && !(e.length >= 0))) __builtin_trap();
  }
  double start = 0, length = 0;
  if (qv_hls::ParseTimeRange(text, &start, &length) && !(length >= 0)) __builtin_trap();

  const size_t nl = text.find('\n');
  const std::string base(text.substr(0, nl));
  const std::string_view ref = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  (void)qv_hls::ResolveReference(base, ref);
  for (const char* list_path : {"https://h.example/a/b/index.m3u8", "/data/show/index.m3u8"}) {
    std::string out;
    const qv_hls::NameBase nb = qv_hls::MakeNameBase(list_path);
    if (qv_hls::ResolveSegmentName(nb, ref, &out) && nb.network && out.compare(0, 4, "file") == 0) __builtin_trap();
  }
  return 0;
}
