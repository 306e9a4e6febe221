// The library's getline, under the C library's name and signature.
//
// With optimisation, <stdio.h> carries an inline definition of getline
// (glibc's extern-inline form), which some compilers take as a second
// definition of this one. This file alone asks for no extern inlines: the
// first header sets the feature macros, the macro is dropped before
// <stdio.h> is read.
#include <features.h>
#undef __USE_EXTERN_INLINES

#include <stdio.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) ssize_t getline(char** line, size_t* size, FILE* stream);

ssize_t getline(char** line, size_t* size, FILE* stream) {
  if (line == nullptr || size == nullptr || stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  constexpr size_t kStep = 128;
  flockfile(stream);
  int c = getc_unlocked(stream);
  if (c == EOF) {
    funlockfile(stream);
    return -1;
  }
  if (*line == nullptr) {
    char* block = static_cast<char*>(std::malloc(kStep));
    if (block == nullptr) {
      funlockfile(stream);
      errno = ENOMEM;
      return -1;
    }
    *line = block;
    *size = kStep;
  }
  size_t n = 0;
  for (; c != EOF; c = getc_unlocked(stream)) {
    // Room for this character and the terminating zero.
    if (n + 1 >= *size) {
      size_t grown;
      char* block = nullptr;
      if (!__builtin_add_overflow(*size, kStep, &grown)) block = static_cast<char*>(std::realloc(*line, grown));
      if (block == nullptr) {
        // The caller keeps a valid block: the one it gave, or the last one
        // this call grew it to, with what was read so far.
        if (n < *size) (*line)[n] = '\0';
        funlockfile(stream);
        errno = ENOMEM;
        return -1;
      }
      *line = block;
      *size = grown;
    }
    (*line)[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  (*line)[n] = '\0';
  funlockfile(stream);
  return static_cast<ssize_t>(n);
}
