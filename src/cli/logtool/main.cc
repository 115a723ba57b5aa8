#include <string>
#include <vector>

// After a C++ header, so that __GLIBC__ is known here.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/bootstrap/bootstrap.h"
#include "cli/logtool/logtool.h"

int main(int argc, char** argv) {
  // Input batches are 256 KiB each (kBatchBytes): keep such blocks in the heap
  // rather than mapping and unmapping (and zero-faulting) them every batch.
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  sorvik::bootstrap::RunStartup();
  std::vector<std::string> args(argv + 1, argv + argc);
  return sorvik::logtool::Run(args, stdout, stderr);
}
