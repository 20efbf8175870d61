/*
 * Loads libcurl with dlopen and fills a table of function pointers from it. openCurlLibrary does
 * this for a given library name and fails on the first symbol it cannot find. curlLibrary does it
 * once for the process, runs the global initialisation and keeps either the table or the failure
 * for later callers.
 */
#include "core/sync/curl_library.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace corvadel::sync {
namespace {

std::runtime_error loadError(const std::string& reason) {
  return std::runtime_error("Network library could not load: " + reason);
}

// F is deduced from the table's field, so the untyped address gets the signature that the curl
// headers declare.
template <class F>
void take(void* handle, const char* name, F& into) {
  void* found = dlsym(handle, name);
  if (!found) throw loadError(std::string(name) + " is missing");
  into = reinterpret_cast<F>(found);
}

}  // namespace

CurlLibrary openCurlLibrary(const char* soname) {
  // Never closed: the process may hold handles of it until it ends.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once; the library's name stands in if
    // there is none.
    const char* reason = dlerror();
    throw loadError(reason ? reason : soname);
  }
  CurlLibrary c;
  take(handle, "curl_easy_init", c.easy_init);
  take(handle, "curl_easy_setopt", c.easy_setopt);
  take(handle, "curl_easy_getinfo", c.easy_getinfo);
  take(handle, "curl_easy_reset", c.easy_reset);
  take(handle, "curl_easy_cleanup", c.easy_cleanup);
  take(handle, "curl_easy_strerror", c.easy_strerror);
  take(handle, "curl_multi_init", c.multi_init);
  take(handle, "curl_multi_add_handle", c.multi_add_handle);
  take(handle, "curl_multi_remove_handle", c.multi_remove_handle);
  take(handle, "curl_multi_perform", c.multi_perform);
  take(handle, "curl_multi_poll", c.multi_poll);
  take(handle, "curl_multi_info_read", c.multi_info_read);
  take(handle, "curl_multi_strerror", c.multi_strerror);
  take(handle, "curl_multi_cleanup", c.multi_cleanup);
  take(handle, "curl_slist_append", c.slist_append);
  take(handle, "curl_slist_free_all", c.slist_free_all);
  take(handle, "curl_url", c.url);
  take(handle, "curl_url_set", c.url_set);
  take(handle, "curl_url_get", c.url_get);
  take(handle, "curl_url_cleanup", c.url_cleanup);
  take(handle, "curl_free", c.free);
  take(handle, "curl_global_init", c.global_init);
  return c;
}

const CurlLibrary& curlLibrary() {
  static CurlLibrary library;
  static std::exception_ptr failure;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      library = openCurlLibrary("libcurl.so.4");
    } catch (...) {
      // An exception leaving call_once would let the next caller run it again. Storing it ends the
      // attempt for good, and callers get the same failure rethrown below.
      failure = std::current_exception();
      return;
    }
    // Runs inside call_once, so no caller sees the table before the global initialisation has
    // finished.
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = std::make_exception_ptr(std::bad_alloc());
  });
  if (failure) std::rethrow_exception(failure);
  return library;
}

}  // namespace corvadel::sync
