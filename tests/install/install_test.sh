#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a small host
# against it with pkg-config, then runs the host.
set -euo pipefail
build=$1
prefix=$2
extra_flags=${3:-}  # sanitizer flags of a sanitized build
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -n1)
export PKG_CONFIG_PATH="${libdir}pkgconfig"
test -L "${libdir}libqvutil.so"
readelf -d "${libdir}libqvutil.so.1" | grep -q 'SONAME.*libqvutil.so.1'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/host.c" <<'C'
#include <qvutil.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  DList list;
  struct { DListNode node; int v; } a = {{0}, 1}, b = {{0}, 2};
  d_ListInit(&list);
  d_ListInitNode(&a.node);
  d_ListInitNode(&b.node);
  d_ListAddTail(&list, &a.node);
  d_ListAddTail(&list, &b.node);
  if (d_ListCount(&list) != 2 || d_ListHead(&list) != &a.node) return 1;
  char src[4096], packed[8192], back[4096];
  memset(src, 'q', sizeof src);
  int64_t n = qvOSCompress(src, sizeof src, packed, sizeof packed);
  if (n <= 0 || qvOSUncompress(packed, (uint64_t)n, back, sizeof back) != (int64_t)sizeof src) return 2;
  if (memcmp(src, back, sizeof src) != 0) return 3;
  d_ListClose(&list);
  puts("host ok");
  return 0;
}
C
# shellcheck disable=SC2046
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror $extra_flags -o "$work/host" "$work/host.c" $(pkg-config --cflags --libs qvutil)
out=$(LD_LIBRARY_PATH="$libdir" "$work/host")
test "$out" = "host ok"
# The CMake package config is found as well.
test -f "${libdir}cmake/QVUtil/QVUtilConfig.cmake"
echo "install test passed"
