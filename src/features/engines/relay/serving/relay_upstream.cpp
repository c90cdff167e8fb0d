#include "features/engines/relay/serving/relay_upstream.h"

#include "features/engines/public/relay/relay_error.h"
#include "features/engines/relay/relay_curl.h"
#include "features/engines/relay/relay_text.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace app::engines::relay {
namespace {

constexpr long kConnectSeconds = 30;
constexpr long kIdleSeconds = 30;
constexpr long kConnectionsPerHost = 12;
// Bytes a transfer holds for its reader before it is paused: at the end of a turn of the transfer
// loop, or within a turn (which may read the socket many times) once the buffer reaches kHardLimit.
constexpr std::size_t kHighWater = 1024 * 1024;
constexpr std::size_t kHardLimit = 2 * kHighWater;
// libcurl hands a receive to the body callback in pieces of at most CURL_MAX_WRITE_SIZE, so at this
// size a receive is one delivery and a pause leaves nothing of it over. Even so, after a pause made
// within the callback libcurl reads one more whole receive in the same turn and keeps it in a fresh
// buffer until the transfer resumes: larger receives make that copy larger at every pause, and in
// the stream bench they were no faster (the relay already streams as fast as the bench's bare
// forwarding proxy).
constexpr long kReceiveBuffer = CURL_MAX_WRITE_SIZE;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

[[noreturn]] void upstreamFailed() { throw RelayError("adaptive_relay_upstream_failed"); }

}  // namespace

struct UpstreamTransfer::State {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  UpstreamHead head;
  bool headDone = false;
  std::string buffer;
  bool paused = false;
  bool cancelled = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::function<void(const std::shared_ptr<State>&)> requestResume;
  std::function<void(const std::shared_ptr<State>&)> requestRemove;
  // Upstream thread only: the transfer got bytes in this turn of the loop, and the list it is on.
  bool touched = false;
  std::vector<CURL*>* touchedList = nullptr;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const std::string line(data, size * count);
    const std::lock_guard lock(state->mutex);
    if (line.starts_with("HTTP/")) {
      state->head = {};
      const auto space = line.find(' ');
      if (space != std::string::npos) {
        state->head.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
        const auto reasonAt = line.find(' ', space + 1);
        if (reasonAt != std::string::npos) state->head.reason = trimmed(line.substr(reasonAt + 1));
      }
    } else if (trimmed(line).empty()) {
      if (state->head.status >= 200) {
        state->headDone = true;
        state->changed.notify_all();
      }
    } else if (const auto colon = line.find(':'); colon != std::string::npos && line.front() != ' ') {
      state->head.headers.emplace_back(lowerAscii(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    }
    return size * count;
  }

  // Runs on the upstream thread. The bytes are always taken: a delivery refused instead would be
  // kept by libcurl in a buffer of its own. The reader is woken once a turn of the transfer loop,
  // not once a piece (see RelayUpstream::Impl::settle).
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    bool pause = false;
    {
      const std::lock_guard lock(state->mutex);
      if (state->cancelled) return 0;
      state->headDone = true;
      state->buffer.append(data, size * count);
      // A receive is one delivery (see kReceiveBuffer), so nothing of it is left over.
      if (!state->paused && state->buffer.size() >= kHardLimit) pause = state->paused = true;
    }
    if (!state->touched) {
      state->touched = true;
      state->touchedList->push_back(state->easy);
    }
    if (pause) relayCurl()->easyPause(state->easy, CURLPAUSE_RECV);
    return size * count;
  }

  void finish(CURLcode code) {
    const std::lock_guard lock(mutex);
    finished = true;
    result = code;
    changed.notify_all();
  }
};

struct RelayUpstream::Impl : std::enable_shared_from_this<RelayUpstream::Impl> {
  using StatePtr = std::shared_ptr<UpstreamTransfer::State>;

  std::optional<RelayProxy> proxy;
  CURLM* multi = nullptr;
  std::thread worker;
  std::mutex mutex;
  bool stopping = false;
  std::vector<StatePtr> toAdd, toResume, toRemove;
  std::map<CURL*, StatePtr> active;
  // Transfers that got bytes in this turn of the loop.
  std::vector<CURL*> touched;

  void wake() { relayCurl()->multiWakeup(multi); }

  void release(const StatePtr& state, CURLcode code) {
    relayCurl()->multiRemoveHandle(multi, state->easy);
    relayCurl()->easyCleanup(state->easy);
    relayCurl()->slistFreeAll(state->headerList);
    state->easy = nullptr;
    state->headerList = nullptr;
    state->finish(code);
  }

  // After a turn of the loop: wakes the readers of the transfers that got bytes, and pauses those
  // whose readers fall behind.
  void settle() {
    for (CURL* easy : touched) {
      const auto it = active.find(easy);
      if (it == active.end()) continue;
      UpstreamTransfer::State& state = *it->second;
      state.touched = false;
      bool pause = false;
      {
        const std::lock_guard lock(state.mutex);
        if (!state.paused && state.buffer.size() >= kHighWater) pause = state.paused = true;
        state.changed.notify_all();
      }
      if (pause) relayCurl()->easyPause(easy, CURLPAUSE_RECV);
    }
    touched.clear();
  }

  void run() {
    for (;;) {
      std::vector<StatePtr> adding, resuming, removing;
      {
        const std::lock_guard lock(mutex);
        if (stopping) break;
        adding.swap(toAdd);
        resuming.swap(toResume);
        removing.swap(toRemove);
      }
      for (auto& state : adding) {
        active.emplace(state->easy, state);
        relayCurl()->multiAddHandle(multi, state->easy);
      }
      for (auto& state : resuming)
        if (state->easy && active.contains(state->easy)) relayCurl()->easyPause(state->easy, CURLPAUSE_CONT);
      // A resumed transfer may have been handed bytes libcurl kept.
      settle();
      for (auto& state : removing) {
        if (!state->easy || !active.contains(state->easy)) continue;
        active.erase(state->easy);
        release(state, CURLE_ABORTED_BY_CALLBACK);
      }
      int running = 0;
      relayCurl()->multiPerform(multi, &running);
      // Before finished transfers are released, so that a reader is woken while its state lives.
      settle();
      int left = 0;
      while (CURLMsg* message = relayCurl()->multiInfoRead(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = active.find(message->easy_handle);
        if (it == active.end()) continue;
        const StatePtr state = it->second;
        const CURLcode code = message->data.result;
        active.erase(it);
        release(state, code);
      }
      relayCurl()->multiPoll(multi, nullptr, 0, 1000, nullptr);
    }
    std::vector<StatePtr> rest;
    {
      const std::lock_guard lock(mutex);
      for (auto& state : toAdd) rest.push_back(state);
      toAdd.clear();
    }
    for (auto& [easy, state] : active) rest.push_back(state);
    active.clear();
    for (auto& state : rest) release(state, CURLE_ABORTED_BY_CALLBACK);
  }
};

std::vector<std::string> UpstreamHead::values(const std::string& lowerName) const {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers)
    if (name == lowerName) out.push_back(value);
  return out;
}

std::optional<std::string> UpstreamHead::value(const std::string& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return std::nullopt;
}

RelayUpstream::RelayUpstream(std::optional<RelayProxy> proxy) : impl_(std::make_unique<Impl>()) {
  impl_->proxy = std::move(proxy);
  impl_->multi = relayCurl() ? relayCurl()->multiInit() : nullptr;
  if (!impl_->multi) upstreamFailed();
  relayCurl()->multiSetopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

RelayUpstream::~RelayUpstream() {
  close();
  relayCurl()->multiCleanup(impl_->multi);
}

void RelayUpstream::close() {
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->worker.joinable()) impl_->worker.join();
}

std::shared_ptr<UpstreamTransfer> RelayUpstream::submit(const UpstreamRequest& request) {
  auto state = std::make_shared<UpstreamTransfer::State>();
  CURL* easy = relayCurl()->easyInit();
  if (!easy) upstreamFailed();
  state->easy = easy;
  state->touchedList = &impl_->touched;
  relayCurl()->easySetopt(easy, CURLOPT_URL, request.url.c_str());
  relayCurl()->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  relayCurl()->easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  relayCurl()->easySetopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  relayCurl()->easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  relayCurl()->easySetopt(easy, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
  relayCurl()->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  relayCurl()->easySetopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  relayCurl()->easySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  relayCurl()->easySetopt(easy, CURLOPT_HEADERFUNCTION, &UpstreamTransfer::State::onHeader);
  relayCurl()->easySetopt(easy, CURLOPT_HEADERDATA, state.get());
  relayCurl()->easySetopt(easy, CURLOPT_WRITEFUNCTION, &UpstreamTransfer::State::onBody);
  relayCurl()->easySetopt(easy, CURLOPT_WRITEDATA, state.get());
  if (!request.keepAlive) relayCurl()->easySetopt(easy, CURLOPT_FORBID_REUSE, 1L);
  if (request.method == "HEAD") {
    relayCurl()->easySetopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    relayCurl()->easySetopt(easy, CURLOPT_POST, 1L);
    relayCurl()->easySetopt(easy, CURLOPT_POSTFIELDS, request.body);
    relayCurl()->easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
  }
  applyRelayProxy(easy, impl_->proxy);
  // Bodies pass through undecoded, so byte ranges and lengths stay the origin's.
  curl_slist* list = relayCurl()->slistAppend(nullptr, "accept-encoding: identity");
  list = relayCurl()->slistAppend(list, "Expect:");
  for (const auto& [name, value] : request.headers) list = relayCurl()->slistAppend(list, (name + ": " + value).c_str());
  state->headerList = list;
  relayCurl()->easySetopt(easy, CURLOPT_HTTPHEADER, list);

  Impl* impl = impl_.get();
  state->requestResume = [impl](const Impl::StatePtr& s) {
    {
      const std::lock_guard lock(impl->mutex);
      impl->toResume.push_back(s);
    }
    impl->wake();
  };
  state->requestRemove = [impl](const Impl::StatePtr& s) {
    {
      const std::lock_guard lock(impl->mutex);
      impl->toRemove.push_back(s);
    }
    impl->wake();
  };
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) {
      relayCurl()->easyCleanup(easy);
      relayCurl()->slistFreeAll(list);
      upstreamFailed();
    }
    impl_->toAdd.push_back(state);
  }
  impl_->wake();
  return std::shared_ptr<UpstreamTransfer>(new UpstreamTransfer(state));
}

UpstreamTransfer::UpstreamTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}

UpstreamTransfer::~UpstreamTransfer() { cancel(); }

const UpstreamHead& UpstreamTransfer::head() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->headDone || state_->finished; });
  if (!state_->headDone) upstreamFailed();
  return state_->head;
}

std::string UpstreamTransfer::read() {
  std::string out;
  read(out);
  return out;
}

bool UpstreamTransfer::read(std::string& into) {
  into.clear();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->buffer.empty() || state_->finished; });
  if (!state_->buffer.empty()) {
    // Swapping storage: neither side grows a buffer again for every chunk.
    into.swap(state_->buffer);
    if (state_->paused) {
      state_->paused = false;
      lock.unlock();
      state_->requestResume(state_);
    }
    return true;
  }
  if (state_->result != CURLE_OK) upstreamFailed();
  return false;
}

std::string UpstreamTransfer::readAll(std::string prefix, std::size_t limit) {
  for (;;) {
    if (prefix.size() > limit) throw RelayError("adaptive_manifest_too_large");
    std::string chunk = read();
    if (chunk.empty()) return prefix;
    prefix += chunk;
  }
}

void UpstreamTransfer::cancel() {
  std::unique_lock lock(state_->mutex);
  if (state_->finished) return;
  state_->cancelled = true;
  lock.unlock();
  state_->requestRemove(state_);
  lock.lock();
  state_->changed.wait(lock, [&] { return state_->finished; });
}

}  // namespace app::engines::relay
