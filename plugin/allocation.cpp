// The module's allocation operators: plain heap blocks, a null result on
// failure, nothing thrown. Defining them here keeps the C++ runtime's
// exception machinery out of the module.
#include <stdlib.h>

#include <new>

void *operator new[](size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block, size_t) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }
