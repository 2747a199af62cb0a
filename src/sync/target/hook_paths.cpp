#include <fmt/format.h>

#include "sync/target/plan.hpp"
#include "types/path_text.hpp"

namespace kivo::sync::target {

Result<types::DestPath> hook_destination(std::string_view target_dir, std::string_view hook_name) {
  std::string text = fmt::format("hooks/{}/{}", types::without_leading_dots(target_dir), hook_name);
  auto dest = types::DestPath::create(text);
  // The target copy and the journal read the target and the hook back out
  // of the destination: anything but three plain segments would not come
  // back as it went in.
  if (!dest || dest->str() != text || !hook_dir(text)) {
    return error::invalid_config(
        fmt::format("target `{}` cannot receive hook `{}`: `{}` is not a destination hooks/<target>/<hook>",
                    target_dir, hook_name, text));
  }
  return std::move(dest).value();
}

std::optional<std::pair<std::string, std::string>> hook_dir(std::string_view dest) {
  std::size_t first = dest.find('/');
  if (first == std::string_view::npos || dest.substr(0, first) != "hooks") {
    return std::nullopt;
  }
  std::size_t second = dest.find('/', first + 1);
  if (second == std::string_view::npos || dest.find('/', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{std::string(dest.substr(first + 1, second - first - 1)),
                   fmt::format("hooks/{}", dest.substr(second + 1))};
}

}  // namespace kivo::sync::target
