// The shared library exports exactly the names in tests/exports.txt.
//
// Reads the library's dynamic symbol table from the ELF file itself. Names
// that reach hosts through a dependency (the Mbed TLS MD5 functions) are
// listed with the prefix "dep " and must be found by dlsym on the library's
// handle instead.
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct ExportList {
  std::set<std::string> own;
  std::set<std::string> via_dependency;
};

ExportList ReadExportList() {
  ExportList list;
  std::ifstream in(QVUTIL_EXPORTS_TXT);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("dep ", 0) == 0)
      list.via_dependency.insert(line.substr(4));
    else
      list.own.insert(line);
  }
  return list;
}

std::string Demangle(const std::string& name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string s(out);
  std::free(out);
  return s;
}

// Defined global and weak symbols of the dynamic symbol table, demangled.
std::set<std::string> DynamicSymbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return names;
  if (eh->e_shoff + static_cast<uint64_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > file.size()) return names;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; i++) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sh[i].sh_offset);
    const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 1; k < n; k++) {
      const Elf64_Sym& s = syms[k];
      const int bind = ELF64_ST_BIND(s.st_info);
      if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) continue;
      if (ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT && ELF64_ST_VISIBILITY(s.st_other) != STV_PROTECTED) continue;
      names.insert(Demangle(file.data() + strtab.sh_offset + s.st_name));
    }
  }
  return names;
}

// Symbols every shared object defines.
const std::set<std::string> kLinkerSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};

TEST(Exports, EveryListedNameIsExportedAndNothingElse) {
  const ExportList list = ReadExportList();
  ASSERT_FALSE(list.own.empty());
  const std::set<std::string> actual = DynamicSymbols(QVUTIL_SO_PATH);
  ASSERT_FALSE(actual.empty()) << "cannot read " << QVUTIL_SO_PATH;

  for (const std::string& name : list.own) EXPECT_TRUE(actual.count(name)) << "missing export: " << name;
  for (const std::string& name : actual) {
    if (kLinkerSymbols.count(name)) continue;
    EXPECT_TRUE(list.own.count(name)) << "exported but not listed (a leaked name interposes the host's): " << name;
  }
}

TEST(Exports, DependencyNamesResolveThroughTheLibrary) {
  const ExportList list = ReadExportList();
  void* lib = dlopen(QVUTIL_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const std::string& name : list.via_dependency)
    EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << "not reachable through the library: " << name;
  dlclose(lib);
}

// The names the public headers declare for export: the identifier before
// the first "(" of each QV_API / QV_CXX_API declaration.
std::set<std::string> DeclaredNames() {
  std::set<std::string> names;
  const std::string dir = QVUTIL_INCLUDE_DIR "/qvutil";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  const std::regex decl(R"(^\s*QV_(CXX_)?API\b[^(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  while (dirent* e = readdir(d)) {
    std::string file = e->d_name;
    if (file.size() < 3 || file.substr(file.size() - 2) != ".h") continue;
    std::ifstream in(dir + "/" + file);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, decl)) names.insert(m[2]);
  }
  closedir(d);
  return names;
}

// The library's link step exports only the listed names, so a declaration
// missing from the list would silently not be exported.
TEST(Exports, EveryDeclaredFunctionIsListed) {
  const ExportList list = ReadExportList();
  const std::set<std::string> declared = DeclaredNames();
  ASSERT_GT(declared.size(), 100u);
  for (const std::string& name : declared) {
    bool listed = list.own.count(name) != 0;
    for (const std::string& entry : list.own)
      if (!listed && entry.rfind(name + "(", 0) == 0) listed = true;
    for (const std::string& entry : list.own)
      if (!listed && entry.rfind(name + "[abi:cxx11](", 0) == 0) listed = true;
    EXPECT_TRUE(listed) << "declared for export but not in tests/exports.txt: " << name;
  }
}

}  // namespace
