#include "source/github_archive.hpp"

#include "net/http.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/replace.hpp"
#include "platform/fs/temp.hpp"
#include "platform/process/current_exe.hpp"
#include "source/cache_names.hpp"
#include "source/parse/url.hpp"
#include "source/plain_io.hpp"
#include "source/tar_gz.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace kivo::source {
namespace {

constexpr int k_attempts = 3;
constexpr std::chrono::milliseconds k_retry_step{150};

bool url_safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A piece of the archive path as one path segment: a '?', '#' or '/' in
// a ref must not change which resource is asked for.
std::string encode_segment(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (url_safe(c)) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::size_t find_host(std::string_view url) {
  std::string lowered = text::ascii_lower(url);
  return lowered.find(std::string(parse::k_github_host) + "/");
}

Result<std::string> download(std::string_view archive_url) {
  KIVO_TRY(net::HttpClient client, net::HttpClient::open());
  net::HttpRequest request{std::string(archive_url), std::chrono::milliseconds(0), k_max_archive_bytes};
  for (int attempt = 1;; ++attempt) {
    Result<net::HttpResponse, net::HttpFailure> got = client.get(request);
    if (got) {
      return std::move(got->body);
    }
    net::HttpFailure& failure = got.error();
    if (failure.kind == net::HttpFailureKind::Status && failure.status == 429 && attempt < k_attempts) {
      std::this_thread::sleep_for(k_retry_step * attempt);
      continue;
    }
    return AppError::Http{std::string(archive_url), std::move(failure.message), failure.status};
  }
}

}  // namespace

Result<std::string> github_archive_url(std::string_view url, std::string_view reference, std::string_view base) {
  auto refuse = [&] {
    return AppError::Source{parse::mask_url_password(url),
                            fmt::format("expected GitHub URL in the form https://{}/owner/repo", parse::k_github_host)};
  };
  std::size_t host = find_host(url);
  if (host == std::string_view::npos) {
    return refuse();
  }
  std::string_view rest = url.substr(host + parse::k_github_host.size() + 1);
  std::size_t slash = rest.find('/');
  std::string_view owner = text::trim_white_space(rest.substr(0, slash));
  std::string_view repo;
  if (slash != std::string_view::npos) {
    std::string_view after = rest.substr(slash + 1);
    repo = text::trim_white_space(after.substr(0, after.find('/')));
  }
  if (owner.empty() || repo.empty()) {
    return refuse();
  }
  if (repo.ends_with(".git")) {
    repo.remove_suffix(4);
  }
  return fmt::format("{}/{}/{}/archive/{}.tar.gz", base, encode_segment(owner), encode_segment(repo),
                     encode_segment(reference));
}

Result<std::filesystem::path> fetch_github_archive(std::string_view url, std::string_view reference,
                                                   const GlobalCache& cache, std::string_view base) {
  KIVO_TRY(std::string archive_url, github_archive_url(url, reference, base));
  // A token given in the URL never reaches the archive request, and must not
  // end up in the name of a cache folder either.
  KIVO_TRY(std::string name, cache_entry_name(fmt::format("{}@{}", parse::without_user_info(url), reference)));
  std::filesystem::path entry = cache.archives_dir() / name;
  std::error_code ec;
  if (std::filesystem::exists(entry, ec)) {
    return entry;
  }

  KIVO_TRY(std::string body, download(archive_url));

  std::filesystem::path path = cache.archives_dir() / fmt::format("{}.tmp.{}", name, platform::process::current_pid());
  // Left by a run of this process id that was killed.
  std::ignore = platform::fs::remove_path(path);
  // Removed on every way out but a successful publication.
  platform::fs::TempPath temporary(path);
  KIVO_TRY_VOID(create_dirs_plain(path));
  KIVO_TRY_VOID(extract_tar_gz(body, path));
  // Another process publishing the same entry first is as good.
  KIVO_TRY_VOID(platform::fs::publish_cache_dir(path, entry));
  temporary.commit();
  return entry;
}

}  // namespace kivo::source
