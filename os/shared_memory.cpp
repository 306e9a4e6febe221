// Named memory shared between processes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_mapping.h"
#include "qvutil/os.h"

namespace {

// One open region, owned by the library until qvOSSMemClose.
struct SharedMemoryRecord {
  plat::SharedMapping* mapping;
  void* view;
  uint32_t size;
  uint32_t flags;  // as given; not interpreted
  char name[264];  // for reference, with a leading "/"
};

}  // namespace

int32_t qvOSSMemClose(void* record) {
  auto* r = static_cast<SharedMemoryRecord*>(record);
  if (r == nullptr) return 0;
  delete r->mapping;
  std::free(r);
  return 0;
}

void* qvOSSMemOpen(const char* name, uint32_t flags, uint32_t size, void** view) {
  auto* r = static_cast<SharedMemoryRecord*>(std::calloc(1, sizeof(SharedMemoryRecord)));
  if (r == nullptr) return nullptr;
  if (name == nullptr || view == nullptr) {
    std::free(r);
    return nullptr;
  }
  r->size = size;
  r->flags = flags;
  std::snprintf(r->name, sizeof r->name, "%s%s", name[0] == '/' ? "" : "/", name);
  bool existed = false;
  // The mapping itself takes the name as given.
  r->mapping = plat::SharedMapping::Open(name, size, &existed);
  if (r->mapping == nullptr) {
    std::free(r);
    return nullptr;
  }
  r->view = r->mapping->view();
  *view = r->view;
  return r;
}
