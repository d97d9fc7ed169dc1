/*
 * Loads libcurl at run time with dlopen, fills one static CurlLibrary table with its entry points
 * and then runs curl_global_init. curl_library wraps this in std::call_once, so the load is tried
 * once per process and every thread gets that same result, whether it succeeded or failed. A
 * failure carries the dynamic loader's text or the name of the first missing symbol.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace quillpost::platform::updater {

namespace {

// The soname of the libcurl 4 ABI the header describes.
constexpr const char* kSoname = "libcurl.so.4";

// Casts the symbol to the slot's function-pointer type. On a miss it writes the failure text and
// leaves the slot as it was. Because the && chain in open_curl stops at the first miss, the text
// names that symbol.
template <typename Function>
bool resolve(void* library, const char* name, Function& slot, std::string& failure) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    failure = std::string(kSoname) + " has no " + name;
    return false;
  }
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

Result<const CurlLibrary*> open_curl() {
  static CurlLibrary calls;
  // RTLD_NOW resolves libcurl's own dependencies at load, so a broken install fails here rather
  // than in the middle of a request. RTLD_LOCAL keeps its symbols out of the global namespace.
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = dlerror();
    return error(std::string("the HTTP client could not be loaded: ") + (text ? text : kSoname));
  }
  std::string failure;
  bool found = resolve(library, "curl_global_init", calls.global_init, failure) &&
               resolve(library, "curl_easy_init", calls.easy_init, failure) &&
               resolve(library, "curl_easy_cleanup", calls.easy_cleanup, failure) &&
               resolve(library, "curl_easy_setopt", calls.easy_setopt, failure) &&
               resolve(library, "curl_easy_perform", calls.easy_perform, failure) &&
               resolve(library, "curl_easy_getinfo", calls.easy_getinfo, failure) &&
               resolve(library, "curl_easy_strerror", calls.easy_strerror, failure) &&
               resolve(library, "curl_slist_append", calls.slist_append, failure) &&
               resolve(library, "curl_slist_free_all", calls.slist_free_all, failure);
  if (!found) {
    dlclose(library);
    return error("the HTTP client could not be loaded: " + failure);
  }
  // The library stays loaded for the rest of the process: handles may outlive any one caller.
  if (calls.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return error("the HTTP client could not be started");
  }
  return &calls;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  // This value is replaced inside call_once. After a failure, later calls return the same error
  // without trying again.
  static Result<const CurlLibrary*> opened = error("the HTTP client could not be loaded");
  std::call_once(once, [] { opened = open_curl(); });
  return opened;
}

}  // namespace quillpost::platform::updater
