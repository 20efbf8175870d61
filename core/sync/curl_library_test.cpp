/*
 * Checks that the program does not need libcurl to start, that a failed load names its reason, and
 * that the loaded functions work. The helpers walk the objects the dynamic loader has mapped,
 * reading either their names or the libraries they list as needed.
 */
#include "core/sync/curl_library.h"

#include <link.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace corvadel::sync {
namespace {

// Whether `test` holds for any object loaded in the program.
bool anyObject(const std::function<bool(const dl_phdr_info&)>& test) {
  struct Search {
    const std::function<bool(const dl_phdr_info&)>* test;
    bool found;
  } search{&test, false};
  // The callback is a plain function pointer and cannot capture, so the search travels through the
  // data argument. Returning 0 continues the walk, even after a match.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if ((*s->test)(*info)) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

bool loaded(const std::string& fragment) {
  return anyObject([&](const dl_phdr_info& info) {
    return info.dlpi_name && std::string(info.dlpi_name).find(fragment) != std::string::npos;
  });
}

// Whether any object of the program names a library with `fragment` among
// the ones it needs at load.
bool neededAtLoad(const std::string& fragment) {
  return anyObject([&](const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
      if (info.dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
      const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
      const char* strings = nullptr;
      // DT_NEEDED entries hold offsets into the string table, which may be listed after them, so a
      // first pass finds the table.
      for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
      }
      for (const ElfW(Dyn)* d = dyn; strings && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_NEEDED && std::string(strings + d->d_un.d_val).find(fragment) != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  });
}

TEST(CurlLibrary, OpensAtFirstUseAndNamesWhatIsMissing) {
  // The program starts without it: nothing it links needs it.
  EXPECT_TRUE(neededAtLoad("libstdc++"));
  // The libstdc++ check above proves that the scan finds names; without it, a scan that finds
  // nothing would pass here.
  EXPECT_FALSE(neededAtLoad("libcurl"));

  try {
    (void)openCurlLibrary("libcorvadel-no-such-curl.so.4");
    ADD_FAILURE() << "a missing library opened";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Network library could not load: ", 0), 0u) << e.what();
  }
  try {
    // A library that opens but is not libcurl.
    (void)openCurlLibrary("libm.so.6");
    ADD_FAILURE() << "libm passed for libcurl";
  } catch (const std::runtime_error& e) {
    // curl_easy_init is the first symbol openCurlLibrary takes, so it is the one reported.
    EXPECT_EQ(std::string(e.what()), "Network library could not load: curl_easy_init is missing");
  }

  const CurlLibrary& curl = curlLibrary();
  EXPECT_EQ(&curl, &curlLibrary());
  EXPECT_TRUE(loaded("libcurl"));
  CURLU* url = curl.url();
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl.url_set(url, CURLUPART_URL, "https://example.org:8443/a", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl.url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.org");
  // The host was allocated by libcurl and must go back through its own free.
  curl.free(host);
  curl.url_cleanup(url);
}

}  // namespace
}  // namespace corvadel::sync
