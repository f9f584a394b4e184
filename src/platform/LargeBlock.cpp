#include "platform/LargeBlock.h"

#include <new>
#include <sys/mman.h>

namespace patchwell {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this the heap serves: a mapping of its own would round a small block up to a
// whole huge page.
constexpr std::size_t kSmallestMapped = 2 * kHugePage;

// The size of the mapping for a block, or 0 when the heap serves it.
std::size_t MappedSize(std::size_t bytes)
{
    return bytes >= kSmallestMapped ? (bytes + kHugePage - 1) / kHugePage * kHugePage : 0;
}

} // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    const std::size_t mapped = MappedSize(bytes);
    if (!mapped)
        return ::operator new(bytes);
    void* block =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    // Only advice: without huge pages the block works all the same.
    ::madvise(block, mapped, MADV_HUGEPAGE);
    return block;
}

void FreeLargeBlock(void* block, std::size_t bytes)
{
    if (const std::size_t mapped = MappedSize(bytes))
        ::munmap(block, mapped);
    else
        ::operator delete(block);
}

} // namespace patchwell
