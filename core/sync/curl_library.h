// libcurl, opened at its first use rather than when the program loads: it
// brings twenty libraries of its own (TLS, Kerberos, LDAP, SSH, ...), which a
// Manager that is never signed in and never checks for updates would load,
// relocate and keep resident for nothing.
#pragma once

#include <curl/curl.h>

namespace corvadel::sync {

// The functions this program calls, taken from the opened library.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_global_init) global_init = nullptr;
};

// Opens `soname` and takes every function from it. A library that cannot be
// opened, or lacks one of them, gives std::runtime_error "Network library
// could not load: …" with the loader's reason.
CurlLibrary openCurlLibrary(const char* soname);

// The process's libcurl, opened and globally initialised once, on first use
// from any thread. Throws what openCurlLibrary throws, every time it is
// asked after such a failure, and std::bad_alloc when libcurl cannot
// initialise.
const CurlLibrary& curlLibrary();

}  // namespace corvadel::sync
