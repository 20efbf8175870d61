/*
 * Finds the whole pages of a loaded object's DT_RELA table and gives them back to the kernel. The
 * address leads through dladdr to the object's base, dl_iterate_phdr finds the program headers
 * with that base, and tablePages works out the range or refuses. A refusal at any step ends as an
 * empty optional and 0 bytes released.
 */
#include "platform/loader_tables.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace corvadel::platform {

namespace {

struct Search {
  std::uintptr_t mappedAt = 0;  // where the object's first segment is mapped, from dladdr
  std::optional<PageRange> pages;
};

// Some loaders adjust the dynamic section's addresses to the load address in place.
std::uintptr_t loadedAddress(std::uintptr_t value, std::uintptr_t bias) {
  // A value below the load address must still be relative: with a bias of 0x7f0000000000, 0x1000
  // becomes 0x7f0000001000, while 0x7f0000001000 stays as it is.
  return value < bias ? value + bias : value;
}

bool isSearched(const dl_phdr_info& info, std::uintptr_t mappedAt) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    // The segment at file offset 0 starts where dladdr puts the object's base. Comparing dlpi_addr
    // alone would fail for an object whose first segment has a non-zero p_vaddr.
    if (segment.p_type == PT_LOAD && segment.p_offset == 0) return info.dlpi_addr + segment.p_vaddr == mappedAt;
  }
  return false;
}

std::optional<PageRange> tablePages(const dl_phdr_info& info) {
  const std::uintptr_t bias = info.dlpi_addr;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(bias + info.dlpi_phdr[i].p_vaddr);
    }
  }
  if (!dynamic) return std::nullopt;
  std::uintptr_t table = 0;
  std::size_t size = 0;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_RELA) table = loadedAddress(entry->d_un.d_ptr, bias);
    if (entry->d_tag == DT_RELASZ) size = entry->d_un.d_val;
    // Code patched at load time lives in copied pages; dropping them would lose it.
    if (entry->d_tag == DT_TEXTREL) return std::nullopt;
    if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)) return std::nullopt;
  }
  // Checked after the loop because the tags may come in any order.
  if (table == 0 || size == 0) return std::nullopt;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start rounds up and the end down, so pages shared with neighbouring data stay out. With
  // 4096-byte pages, a table at 0x1234 of 0x3000 bytes gives 0x2000 to 0x4000, two pages; a table
  // that covers no whole page gives an empty range.
  const std::uintptr_t from = (table + page - 1) & ~(page - 1);
  const std::uintptr_t to = (table + size) & ~(page - 1);
  if (to <= from) return std::nullopt;
  // Only whole pages of one read-only segment: a writable one holds what the loader wrote.
  bool inside = false;
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = (bias + segment.p_vaddr) & ~(page - 1);
    const std::uintptr_t end = bias + segment.p_vaddr + segment.p_memsz;
    if (to <= start || end <= from) continue;
    // A range that leaves the segment is refused whole, not trimmed.
    if ((segment.p_flags & PF_W) || from < start || end < to) return std::nullopt;
    inside = true;
  }
  if (!inside) return std::nullopt;
  return PageRange{from, to};
}

}  // namespace

std::optional<PageRange> relocationTablePages(const void* address) noexcept {
  Dl_info found{};
  if (dladdr(address, &found) == 0 || !found.dli_fbase) return std::nullopt;
  Search search{reinterpret_cast<std::uintptr_t>(found.dli_fbase), std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        if (!isSearched(*info, s.mappedAt)) return 0;
        s.pages = tablePages(*info);
        // Non-zero stops the iteration: the object was found, even if it has no usable range.
        return 1;
      },
      &search);
  return search.pages;
}

std::size_t releaseRelocationTable(const void* address) noexcept {
  const std::optional<PageRange> pages = relocationTablePages(address);
  // MADV_DONTNEED discards private changes to a page, which is why tablePages refuses writable
  // segments and text relocations.
  if (!pages || madvise(reinterpret_cast<void*>(pages->from), pages->to - pages->from, MADV_DONTNEED) != 0) return 0;
  return pages->to - pages->from;
}

}  // namespace corvadel::platform
