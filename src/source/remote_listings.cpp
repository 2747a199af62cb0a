/*
 * Keeps the text of remote listings by url, run on the spot or on a thread started ahead. A url
 * goes from m_started to m_listings: `start` enters the running listing in the first map, and
 * `listing` takes it out, waits for its thread and keeps the text if it succeeded.
 */
#include "source/remote_listings.hpp"

#include "platform/fs/file.hpp"
#include "platform/process/capture.hpp"
#include "platform/process/child.hpp"
#include "source/git.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace kivo::source {

// A listing running on a thread of its own. The thread writes `result`
// and touches nothing else of ours; it is read once the thread is joined.
struct RemoteListings::Started {
  // Closing the writing end gives the run up.
  platform::fs::FileHandle cancel_read;
  platform::fs::FileHandle cancel_write;
  std::optional<Result<std::string>> result;
  std::thread worker;

  Started() = default;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  ~Started() {
    // The pipe is closed before the join, so that the join waits for a run already told to stop.
    // After `take` the thread is no longer joinable.
    cancel_write.reset();
    if (worker.joinable()) {
      worker.join();
    }
  }

  // Can be called once, since a thread cannot be joined twice.
  Result<std::string> take() {
    worker.join();
    return std::move(*result);
  }
};

RemoteListings::RemoteListings() = default;

RemoteListings::~RemoteListings() = default;

void RemoteListings::start(std::string_view url) {
  if (m_listings.contains(url) || m_started.contains(url)) {
    return;
  }
  if (!m_terminal) {
    m_terminal = platform::process::has_controlling_terminal();
  }
  auto pipe = platform::process::child::make_pipe();
  if (!pipe) {
    return;
  }
  auto started = std::make_unique<Started>();
  started->cancel_read = std::move(pipe->read);
  started->cancel_write = std::move(pipe->write);
  // Stays valid when the unique_ptr moves into the map, as the object itself stays in place.
  Started* self = started.get();
  const GitCancel cancel{self->cancel_read.get(), !*m_terminal};
  try {
    // The url is copied because the caller's view may end before the thread does. An exception
    // leaving the thread would end the program, so it becomes an error result.
    self->worker = std::thread([self, cancel, target = std::string(url)] {
      try {
        self->result.emplace(git_ls_remote_heads_tags(target, cancel));
      } catch (const std::exception& failure) {
        self->result.emplace(AppError::Internal{std::string("remote listing: ") + failure.what()});
      }
    });
  } catch (const std::system_error&) {
    // No thread: listed when asked for.
    return;
  }
  m_started.emplace(std::string(url), std::move(started));
}

Result<std::string_view> RemoteListings::listing(std::string_view url) {
  auto found = m_listings.find(url);
  if (found == m_listings.end()) {
    auto started = m_started.find(url);
    const bool was_started = started != m_started.end();
    Result<std::string> listed = was_started ? started->second->take() : git_ls_remote_heads_tags(url);
    // Erased before the result is checked, so a failed start is not joined again by the next call.
    if (was_started) {
      m_started.erase(started);
    }
    KIVO_TRY(std::string text, std::move(listed));
    found = m_listings.emplace(std::string(url), std::move(text)).first;
  }
  return std::string_view(found->second);
}

bool RemoteListings::started(std::string_view url) const { return m_started.find(url) != m_started.end(); }

const std::string* RemoteListings::find(std::string_view url) const {
  auto found = m_listings.find(url);
  return found == m_listings.end() ? nullptr : &found->second;
}

}  // namespace kivo::source
