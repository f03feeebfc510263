#include "host/qt/memory_tuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmaris::qt {

void keep_large_blocks_out_of_heaps() {
#if defined(__GLIBC__)
    // Setting the threshold also turns off its growth.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
}

}  // namespace pelmaris::qt
