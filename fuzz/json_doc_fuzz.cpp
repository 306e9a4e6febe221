// JsonDoc over arbitrary text (token responses, client files and version
// documents come from outside): sized and budgeted parses, every token's
// text with its escapes decoded, and the subtree walk.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/json_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t budget : {size_t{0}, size_t{700}, size_t{3}}) {
    qv_json::JsonDoc doc;
    if (doc.Parse(text, budget) != qv_json::JsonDoc::Status::kOk) continue;
    std::string out;
    for (int i = 0; i < doc.count(); ++i) {
      const std::string_view raw = doc.Raw(i);
      if (raw.data() != nullptr && (raw.data() < text.data() || raw.data() + raw.size() > text.data() + text.size()))
        __builtin_trap();
      doc.Text(i, &out);
      const int next = doc.Skip(i);
      if (next <= i || next > doc.count()) __builtin_trap();
    }
    if (doc.Skip(0) != doc.count()) __builtin_trap();
  }
  return 0;
}
