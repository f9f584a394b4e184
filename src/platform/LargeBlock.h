#pragma once

#include <cstddef>

namespace patchwell {

// Room for a large table that fills it bit by bit. From a few megabytes on it is mapped
// straight from the system and marked for huge pages where the system offers them, so
// that filling it takes a page fault every two megabytes rather than every four
// kilobytes; smaller room comes from the heap. Throws std::bad_alloc when there is none.
void* AllocateLargeBlock(std::size_t bytes);
// Gives back room from AllocateLargeBlock of that many bytes.
void FreeLargeBlock(void* block, std::size_t bytes);

} // namespace patchwell
