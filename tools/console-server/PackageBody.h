#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace patchwell {

// Package files are not stored: their bytes follow from their path, so any size can be
// served and a client can check what it received.
std::int64_t DefaultPackageSize(std::string_view path);
void FillPackageBytes(std::string_view path, std::int64_t offset, char* out, std::size_t size);

} // namespace patchwell
