// The dynamic loader reads a library's relocation table once, when it loads
// the library, and never again. For a library of many gtkmm subclasses the
// table is close to a megabyte, left mapped and counted against the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvadel::platform {

struct PageRange {
  std::uintptr_t from = 0;  // page-aligned
  std::uintptr_t to = 0;    // page-aligned, past the last page
};

// The whole pages of the relocation table of the loaded object that holds
// `address`; none where they share a page with anything writable, the
// object was patched at load time, or no loaded object holds `address`.
std::optional<PageRange> relocationTablePages(const void* address) noexcept;

// Unmaps those pages; they read back from the file should anything touch
// them. Returns the bytes released.
std::size_t releaseRelocationTable(const void* address) noexcept;

}  // namespace corvadel::platform
