/*
 * Computes package bytes from a path and an offset, so a range can be produced alone and still
 * match the same stretch of the whole body. The path is hashed to a seed, which picks the default
 * size and fills a 64 KiB block; that block repeats, XORed with a salt taken from its index.
 */
#include "PackageBody.h"

#include <algorithm>
#include <string>
#include <vector>

namespace patchwell {
namespace {

constexpr std::int64_t kSmallestPackage = 256 * 1024;
constexpr std::int64_t kPackageSizeSpread = 24 * 1024 * 1024;

std::uint64_t PathSeed(std::string_view path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        // Without the cast, bytes above 127 would sign-extend where char is signed and change the
        // seed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t Mix(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Low byte first whatever the host's byte order, so the body is the same on every machine.
void StoreWord(std::uint64_t word, char* out)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(word >> (8 * i));
}

} // namespace

std::int64_t DefaultPackageSize(std::string_view path)
{
    // The remainder stays below the spread, so sizes run from 262144 to 25427967 bytes.
    return kSmallestPackage +
           static_cast<std::int64_t>(Mix(PathSeed(path)) %
                                     static_cast<std::uint64_t>(kPackageSizeSpread));
}

void FillPackageBytes(std::string_view path, std::int64_t offset, char* out, std::size_t size)
{
    // A seeded block repeated with a different salt byte each time: cheap enough that
    // a loopback benchmark measures the client, not this generator.
    constexpr std::int64_t kBlock = 64 * 1024;
    thread_local std::string blockPath;
    thread_local std::vector<char> block;
    // Each thread keeps the block of its latest path; only a change of path rebuilds it.
    if (block.empty() || blockPath != path) {
        const std::uint64_t seed = PathSeed(path);
        block.resize(kBlock);
        for (std::int64_t i = 0; i < kBlock; i += 8)
            StoreWord(Mix(seed ^ static_cast<std::uint64_t>(i)), block.data() + i);
        blockPath.assign(path);
    }
    std::size_t done = 0;
    while (done < size) {
        // Offset 70000 gives index 1 and within 4464, so the first pass takes at most 61072 bytes.
        const std::int64_t position = offset + static_cast<std::int64_t>(done);
        const std::int64_t index = position / kBlock;
        const auto within = static_cast<std::size_t>(position % kBlock);
        const auto salt = static_cast<char>(Mix(static_cast<std::uint64_t>(index)) & 0xFF);
        const std::size_t take = std::min<std::size_t>(kBlock - within, size - done);
        const char* source = block.data() + within;
        char* target = out + done;
        for (std::size_t i = 0; i < take; ++i)
            target[i] = static_cast<char>(source[i] ^ salt);
        done += take;
    }
}

} // namespace patchwell
