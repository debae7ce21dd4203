#include "app/platform/malloc_arenas.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora::platform {

void limitMallocArenas() {
#if defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, kMallocArenas);
#endif
}

}  // namespace velmora::platform
