#pragma once
// libcurl, opened the first time the updater makes a request rather than at start-up: its TLS
// stack (OpenSSL, GnuTLS, p11-kit and their kin) costs about 4 MiB of resident memory in every
// running program that links it, and most runs never check for an update.

#include <curl/curl.h>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

/// The libcurl calls the updater makes, resolved from the shared library.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

/// Opens libcurl and initialises it once per process; later calls answer the same table. Fails
/// with the loader's text when the library or one of its calls is missing. Any thread.
Result<const CurlLibrary*> curl_library();

}  // namespace quillpost::platform::updater
