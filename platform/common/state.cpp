/*
 * Reports a broken invariant on standard error and aborts, and turns a std::type_info into a
 * readable name through the ABI demangler, falling back to the mangled name.
 */
#include "quillpost/platform/state.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quillpost::platform {

void fail_invariant(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) return demangled.get();
  return type.name();
}

}  // namespace quillpost::platform
