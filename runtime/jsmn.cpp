// The library's copy of the jsmn tokenizer (exported) and jsmn_dump.
#pragma GCC visibility push(default)
#include <jsmn.h>
#pragma GCC visibility pop

#include <atomic>
#include <cstring>
#include <string>

#include "diag/errout.h"
#include "qvutil/text.h"
#include "runtime/json_dump.h"

namespace qv_json {
namespace {
// Prints a token array as indented text by walking it recursively. jsmn stores a container's
// contents right after it, so a Dump call returns how many tokens it consumed and its caller adds
// that to reach the next sibling. A return of 0 means nothing was consumed, and the calling loop
// stops there. Strings that look like web addresses pass through the installed redactor, shared as
// an atomic pointer, or give way to a fixed text while none is set.
std::atomic<UrlRedactor> g_redactor{nullptr};

bool LooksLikeUrl(const char* s, size_t n) {
  // Adding to i rather than subtracting from n matters: n - 2 would wrap for a string shorter than
  // two bytes.
  for (size_t i = 0; i + 2 < n; i++)
    if (s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/') return true;
  if (n >= 4 && (strncasecmp(s, "www.", 4) == 0)) return true;
  return false;
}

bool TokenValid(const jsmntok_t* t) { return t->start >= 0 && t->end >= t->start; }

int Dump(const char* js, const jsmntok_t* t, size_t count, int indent, int depth) {
  if (count == 0 || !TokenValid(t)) return 0;
  const int len = t->end - t->start;
  const char* text = js + t->start;
  switch (t->type) {
    case JSMN_PRIMITIVE:
      ErrOut("%.*s", len, text);
      return 1;
    case JSMN_STRING:
      if (LooksLikeUrl(text, static_cast<size_t>(len))) {
        UrlRedactor fn = g_redactor.load(std::memory_order_acquire);
        if (fn != nullptr) {
          std::string shown = fn(std::string(text, static_cast<size_t>(len)));
          ErrOut("'%s'", shown.c_str());
        } else {
          ErrOut("'%s'", "<url redacted>");
        }
      } else {
        ErrOut("'%.*s'", len, text);
      }
      return 1;
    case JSMN_OBJECT: {
      if (depth >= kMaxDumpDepth) return 0;
      ErrOut("\n");
      size_t used = 0;
      // For an object, size counts keys, while used counts the tokens consumed after the object
      // itself. With {"a":[1,2]} the key takes 1 and the array 3, so used ends at 4 and the call
      // returns 5.
      for (int i = 0; i < t->size && 1 + used < count; i++) {
        for (int k = 0; k < indent; k++) ErrOut("  ");
        const jsmntok_t* key = t + 1 + used;
        int n = Dump(js, key, count - 1 - used, indent + 1, depth + 1);
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // A key that has no value has size 0; without this test the next key would be printed as
        // its value.
        if (key->size > 0 && 1 + used < count) {
          ErrOut(": ");
          n = Dump(js, t + 1 + used, count - 1 - used, indent + 1, depth + 1);
          if (n == 0) break;
          used += static_cast<size_t>(n);
        }
        ErrOut("\n");
      }
      return static_cast<int>(used + 1);
    }
    case JSMN_ARRAY: {
      if (depth >= kMaxDumpDepth) return 0;
      ErrOut("\n");
      size_t used = 0;
      for (int i = 0; i < t->size && 1 + used < count; i++) {
        for (int k = 0; k < indent - 1; k++) ErrOut("  ");
        ErrOut("   - ");
        int n = Dump(js, t + 1 + used, count - 1 - used, indent + 1, depth + 1);
        if (n == 0) break;
        used += static_cast<size_t>(n);
        ErrOut("\n");
      }
      return static_cast<int>(used + 1);
    }
    default:
      return 0;
  }
}
}  // namespace

void SetUrlRedactor(UrlRedactor fn) { g_redactor.store(fn, std::memory_order_release); }

}  // namespace qv_json

int jsmn_dump(const char* js, const jsmntok_t* tokens, size_t count, int indent) {
  if (js == nullptr || tokens == nullptr) return 0;
  return qv_json::Dump(js, tokens, count, indent, 0);
}
