#pragma once

#include <thread>

namespace kivo::hash {

// Loads the crypto library on a thread of its own, for a command whose first
// checksum would otherwise wait for the load after the work it has before
// (reading manifests, waiting for git). A load that fails is reported by
// the first checksum, as without it. Joined when destroyed.
class CryptoPreload {
 public:
  CryptoPreload();
  CryptoPreload(const CryptoPreload&) = delete;
  CryptoPreload& operator=(const CryptoPreload&) = delete;
  ~CryptoPreload();

 private:
  std::thread m_thread;
};

}  // namespace kivo::hash
