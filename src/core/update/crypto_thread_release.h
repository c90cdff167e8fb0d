#pragma once

namespace app::core {

// libcrypto keeps an error queue and random state for each thread that calls it, freed by a
// thread-key destructor when the thread ends. A worker of Qt's shared pool can still be ending while
// the process exits, after libcrypto's exit cleanup deleted that key: what the worker held is then
// never freed. A task that calls libcrypto on a worker holds one of these, so the worker's
// libcrypto state goes when the task ends, whichever way it ends.
class CryptoThreadRelease {
 public:
  CryptoThreadRelease() = default;
  ~CryptoThreadRelease();
  CryptoThreadRelease(const CryptoThreadRelease&) = delete;
  CryptoThreadRelease& operator=(const CryptoThreadRelease&) = delete;
};

}  // namespace app::core
