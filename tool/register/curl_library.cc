#include "tool/register/curl_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace novat::registry {
namespace {

Error load_error(std::string_view reason) { return Error("load libcurl: " + std::string(reason)); }

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown reason";
}

// Looks `name` up in `handle` as a function of type `Fn`; false with the
// loader's reason in `reason` when it is not there.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& reason) {
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    reason = last_dl_error();
    return false;
  }
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

Result<CurlLibrary> load() {
  // Local: libcurl's symbols (and those of the libraries it pulls in) stay out
  // of the global namespace, where they could stand in for another's.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(load_error(last_dl_error()));

  CurlLibrary lib{};
  decltype(&::curl_global_init) global_init = nullptr;
  std::string reason;
  const bool found = resolve(handle, "curl_global_init", global_init, reason) &&
                     resolve(handle, "curl_easy_strerror", lib.easy_strerror, reason) &&
                     resolve(handle, "curl_easy_init", lib.easy_init, reason) &&
                     resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, reason) &&
                     resolve(handle, "curl_easy_setopt", lib.easy_setopt, reason) &&
                     resolve(handle, "curl_easy_perform", lib.easy_perform, reason) &&
                     resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, reason) &&
                     resolve(handle, "curl_slist_append", lib.slist_append, reason) &&
                     resolve(handle, "curl_slist_free_all", lib.slist_free_all, reason) &&
                     resolve(handle, "curl_url", lib.url, reason) &&
                     resolve(handle, "curl_url_cleanup", lib.url_cleanup, reason) &&
                     resolve(handle, "curl_url_set", lib.url_set, reason) &&
                     resolve(handle, "curl_url_get", lib.url_get, reason) &&
                     resolve(handle, "curl_url_strerror", lib.url_strerror, reason) &&
                     resolve(handle, "curl_free", lib.free, reason);
  if (!found) {
    ::dlclose(handle);
    return std::unexpected(load_error(reason));
  }

  // libcurl writes the TLS session secrets to the file this variable names,
  // enough to read the token from a capture; it is not a setting of this
  // tool. libcurl reads it while it initialises, before any other of its calls.
  ::unsetenv("SSLKEYLOGFILE");
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected(load_error(lib.easy_strerror(code)));
  }
  return lib;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Result<CurlLibrary> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace novat::registry
