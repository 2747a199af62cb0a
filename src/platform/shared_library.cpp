/*
 * Opens shared libraries through the dynamic loader and looks up function addresses in them. Both
 * steps turn a null result into an I/O error that carries the loader's own text.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace kivo::platform {
namespace {

// `dlerror` hands out its message once and then clears it, so this must run straight after the
// failed call. The error code is the same for both operations; only the detail text tells causes
// apart.
AppError loader_error(const char* operation, std::string_view soname) {
  const char* text = ::dlerror();
  AppError error =
      error::io_error(operation, std::string(soname), std::make_error_code(std::errc::no_such_file_or_directory));
  if (text != nullptr) {
    std::get<AppError::Io>(error.value).detail = text;
  }
  return error;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(std::string_view soname) {
  std::string name(soname);
  // Never closed: the facades keep function addresses for the whole run.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return loader_error("load shared library", soname);
  }
  return SharedLibrary(handle, std::move(name));
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  // The stale message was cleared just before, so any text `loader_error` finds belongs to this
  // lookup.
  void* address = ::dlsym(m_handle, name);
  if (address == nullptr) {
    return loader_error("resolve library function", m_soname);
  }
  return address;
}

}  // namespace kivo::platform
