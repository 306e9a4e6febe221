// The folder search's wildcard matcher: pattern and name are the input's
// two halves (split at the first line feed). ASCII inputs are checked
// against a plain dynamic-programming matcher.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/find_files.h"

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Reference(std::string p, const std::string& n) {
  if (p == "*.*") p = "*";
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(n.size() + 1, 0));
  m[p.size()][n.size()] = 1;
  for (size_t i = p.size(); i-- > 0;)
    for (size_t j = n.size() + 1; j-- > 0;) {
      if (p[i] == '*')
        m[i][j] = m[i + 1][j] || (j < n.size() && m[i][j + 1]);
      else if (j < n.size() && (p[i] == '?' || Fold(p[i]) == Fold(n[j])))
        m[i][j] = m[i + 1][j + 1];
    }
  return m[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t split = in.find('\n');
  const std::string pattern = in.substr(0, split == std::string::npos ? in.size() : split);
  const std::string name = split == std::string::npos ? std::string() : in.substr(split + 1);
  const bool got = plat::WildcardMatch(pattern.c_str(), name.c_str());
  bool ascii = true;
  for (char c : pattern + name) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\0';
  if (ascii && got != Reference(pattern, name)) __builtin_trap();
  return 0;
}
