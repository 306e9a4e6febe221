#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a small host
# against it, once with pkg-config and once with find_package(QVUtil), then
# runs the host.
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
#include <mbedtls/md5.h>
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
  /* The MD5 functions the library offers under Mbed TLS's names. */
  static const unsigned char abc_md5[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                            0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  unsigned char digest[16];
  mbedtls_md5_context md5;
  mbedtls_md5_init(&md5);
  if (mbedtls_md5_starts_ret(&md5) != 0 || mbedtls_md5_update_ret(&md5, (const unsigned char*)"abc", 3) != 0 ||
      mbedtls_md5_finish_ret(&md5, digest) != 0 || memcmp(digest, abc_md5, 16) != 0)
    return 4;
  mbedtls_md5_free(&md5);
  puts("host ok");
  return 0;
}
C
# shellcheck disable=SC2046
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror $extra_flags -o "$work/host" "$work/host.c" $(pkg-config --cflags --libs qvutil)
out=$(LD_LIBRARY_PATH="$libdir" "$work/host")
test "$out" = "host ok"
# The same host through the CMake package config.
mkdir -p "$work/cmake-host"
cat > "$work/cmake-host/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(qvutil_host C)
find_package(QVUtil 1 REQUIRED)
add_executable(host ../host.c)
target_link_libraries(host PRIVATE QVUtil::qvutil)
CM
CFLAGS="$extra_flags" LDFLAGS="$extra_flags" cmake -S "$work/cmake-host" -B "$work/cmake-host/build" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host/build" >/dev/null
out=$(LD_LIBRARY_PATH="$libdir" "$work/cmake-host/build/host")
test "$out" = "host ok"
echo "install test passed"
