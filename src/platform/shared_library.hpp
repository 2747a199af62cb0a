#pragma once

#include <string>
#include <string_view>

#include "error/result.hpp"

namespace kivo::platform {

// A shared library opened at run time by its soname and kept for the rest of
// the process: the libraries only some commands use are never linked, so the
// other commands do not pay for loading them.
class SharedLibrary {
 public:
  // Errors: "load shared library" with the soname and the loader's text.
  static Result<SharedLibrary> open(std::string_view soname);

  const std::string& soname() const { return m_soname; }

  // The address of the function `name`. Error: "resolve library function"
  // with the soname and the loader's text, which names the function.
  Result<void*> symbol(const char* name) const;

  // `symbol` typed as the function it is: `library.function<decltype(curl_easy_init)>("curl_easy_init")`.
  template <class F>
  Result<F*> function(const char* name) const {
    KIVO_TRY(void* address, symbol(name));
    return reinterpret_cast<F*>(address);
  }

 private:
  SharedLibrary(void* handle, std::string soname) : m_handle(handle), m_soname(std::move(soname)) {}

  void* m_handle = nullptr;
  std::string m_soname;
};

// Fills `slot` with the function `name` of `library`, keeping the first
// error in `status`, so that a facade resolves its table in one pass.
template <class F>
void resolve_into(const SharedLibrary& library, F*& slot, const char* name, Result<void>& status) {
  if (!status) {
    return;
  }
  Result<F*> found = library.template function<F>(name);
  if (!found) {
    status = std::move(found).error();
    return;
  }
  slot = *found;
}

}  // namespace kivo::platform
