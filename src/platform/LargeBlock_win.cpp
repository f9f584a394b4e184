#include "platform/LargeBlock.h"

#include <windows.h>

#include <new>

namespace patchwell {
namespace {

// Below this the heap serves, as on Linux. Large pages need a privilege that ordinary
// accounts lack, so the mapping takes the normal ones.
constexpr std::size_t kSmallestMapped = std::size_t(4) << 20;

} // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    if (bytes < kSmallestMapped)
        return ::operator new(bytes);
    void* block = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void FreeLargeBlock(void* block, std::size_t bytes)
{
    if (bytes < kSmallestMapped)
        ::operator delete(block);
    else
        ::VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace patchwell
