#pragma once

#include "transfer_request.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace app::native {

enum class TransferState { pending, downloading, paused, completed, cancelled, failed };

std::string_view transferStateName(TransferState state);

struct TransferStatus {
  std::string id;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;  // 0 while unknown
  TransferState state = TransferState::pending;
  std::string error;     // why it failed
  bool running = false;  // a thread still works on the file (also shortly after pause or cancel)

  // The status text of the progress record: "failed(\"...\")" carries the error as a JSON text.
  std::string statusText() const;
};

struct Transfer;

// HTTP and HTTPS transfers on libcurl, each on a thread of its own, at most `maxConcurrent` at a
// time (the others wait as pending, higher priority first). A transfer resumes with Range from
// where it stopped: after a cut connection, after pause and resume, and from the resume offset
// the application gives for a partial file it kept. Commands change the state at once; the
// transfer's thread notices within about a second and lets go of the file.
class TransferEngine final {
 public:
  static TransferEngine& instance();

  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Starts the manager; "already initialized" when it runs.
  Error initialize(std::uint32_t maxConcurrent);
  bool isInitialized() const;

  Error start(TransferRequest request);
  Error pause(const std::string& id);
  Error resume(const std::string& id);
  Error cancel(const std::string& id);
  // Forgets the transfer (cancelling it first when it still runs).
  Error cleanup(const std::string& id);
  Error setPriority(const std::string& id, std::uint32_t priority);
  std::optional<TransferStatus> status(const std::string& id) const;

  // Stops every transfer's thread and waits (bounded) until they let go; for process exit.
  void shutdown();

 private:
  TransferEngine() = default;
  friend class TransferRun;

  std::shared_ptr<Transfer> find(const std::string& id) const;  // mutex held
  void schedule();                                              // mutex held
  void launch(const std::shared_ptr<Transfer>& transfer);       // mutex held
  void run(std::shared_ptr<Transfer> transfer);
  void requestStop(Transfer& transfer);  // mutex held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool initialized_ = false;
  bool shuttingDown_ = false;
  std::uint32_t maxConcurrent_ = 10;
  std::uint32_t active_ = 0;
  std::uint64_t nextOrder_ = 0;
  std::map<std::string, std::shared_ptr<Transfer>> transfers_;
  // Output paths a thread is writing, also of transfers already forgotten.
  std::multiset<std::string> busyPaths_;
};

}  // namespace app::native
