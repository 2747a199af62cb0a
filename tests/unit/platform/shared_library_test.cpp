/*
 * Opens shared libraries at run time, looks up functions in them and checks both the working path
 * and the errors. The C library serves as the one that is present, and the errors must name the
 * library and, for a failed lookup, the function.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kivo::platform {
namespace {

TEST(SharedLibraryTest, ResolvesAFunctionThatCanBeCalled) {
  Result<SharedLibrary> library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message();
  using Strlen = std::size_t(const char*);
  // The signature is the caller's word. A C symbol carries no type, so a wrong one would still
  // resolve and go wrong only at the call.
  Result<Strlen*> length = library->function<Strlen>("strlen");
  ASSERT_TRUE(length) << length.error().message();
  EXPECT_EQ((*length)("kivo"), 4u);
}

TEST(SharedLibraryTest, AMissingLibraryIsAnErrorNamingIt) {
  Result<SharedLibrary> library = SharedLibrary::open("libkivo-not-installed.so.7");
  ASSERT_FALSE(library);
  const auto* io = library.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->operation, "load shared library");
  EXPECT_EQ(io->path, "libkivo-not-installed.so.7");
  // The words after the name are the dynamic loader's own.
  EXPECT_NE(library.error().message().find("libkivo-not-installed.so.7: cannot open shared object file"),
            std::string::npos)
      << library.error().message();
  EXPECT_EQ(error::exit_code_class(library.error()), 3);
}

TEST(SharedLibraryTest, AMissingFunctionIsAnErrorNamingItAndTheLibrary) {
  Result<SharedLibrary> library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library);
  void (*slot)() = nullptr;
  // resolve_into returns nothing and reports through `status`, so the slot must stay null when the
  // name is not found.
  Result<void> status;
  resolve_into(*library, slot, "kivo_no_such_function", status);
  ASSERT_FALSE(status);
  EXPECT_EQ(slot, nullptr);
  std::string message = status.error().message();
  EXPECT_NE(message.find("resolve library function failed for libc.so.6"), std::string::npos) << message;
  EXPECT_NE(message.find("kivo_no_such_function"), std::string::npos) << message;
}

}  // namespace
}  // namespace kivo::platform
