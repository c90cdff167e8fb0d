/*
 * Downloads HTTP(S) resources into files on background threads, each in up to 16 parallel byte
 * ranges. The engine validates and queues requests and, under one mutex, launches the best pending
 * one when a slot and its output path are free. Each launch gets a detached thread and a new run
 * object, which drives libcurl, retries, follows redirects and reports how it ended. Commands only
 * set the wanted state and a stop flag; the thread notices the flag, winds down and calls the
 * scheduler again. The engine must be initialized before the first start.
 */
#include "transfer_engine.h"

#include "curl_calls.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace app::native {
namespace {

constexpr int kMaxRedirects = 10;
// A segment gives up after this many attempts in a row that brought no new bytes.
constexpr int kMaxAttemptsWithoutProgress = 5;
constexpr std::uint32_t kMaxSegments = 16;
constexpr std::uint64_t kMinSegmentBytes = 1024 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr auto kFirstRetryDelay = std::chrono::milliseconds(250);
constexpr auto kMaxRetryDelay = std::chrono::seconds(4);
constexpr auto kEngineShutdownWait = std::chrono::seconds(10);

std::string errnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

// Reason phrases come from the server: keep printable ASCII only.
std::string cleanReason(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Bytes from 0x80 up drop out whether char is signed or not: as negative values they fail the
    // first test, as large ones the second.
    if (c >= 0x20 && c < 0x7f) out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string_view trimView(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    // Tested before multiplying: with value at most 1844674407370955160, value * 10 + 9 still fits
    // 64 bits. The bound ignores the actual digit, so 18446744073709551609 is the largest number
    // accepted.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

struct ContentRange {
  std::optional<std::uint64_t> start;  // none for "bytes */N"
  std::optional<std::uint64_t> total;  // none for "/*"
};

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trimView(value);
  if (!startsWithNoCase(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = trimView(value.substr(0, slash));
  const std::string_view total = trimView(value.substr(slash + 1));
  if (total != "*") {
    range.total = parseUnsigned(total);
    if (!range.total) return std::nullopt;
  }
  if (span != "*") {
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    range.start = parseUnsigned(span.substr(0, dash));
    if (!range.start) return std::nullopt;
  }
  return range;
}

// Repeats pwrite because one call may take fewer bytes: if 60 of 100 are taken, 40 remain at
// offset + 60. The explicit offset lets segments on several threads share one descriptor. `error`
// is set only when the result is false.
bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t offset, int& error) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Picks failures that another attempt may cure, such as a lost connection; a bad certificate would
// fail the same way again. attempt() asks only after its boundary, fatal and stop checks, so
// aborts made by the callbacks are not judged here.
bool isRetryable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string_view transferStateName(TransferState state) {
  switch (state) {
    case TransferState::pending:
      return "pending";
    case TransferState::downloading:
      return "downloading";
    case TransferState::paused:
      return "paused";
    case TransferState::completed:
      return "completed";
    case TransferState::cancelled:
      return "cancelled";
    case TransferState::failed:
      return "failed";
  }
  return "failed";
}

std::string TransferStatus::statusText() const {
  if (state != TransferState::failed) return std::string(transferStateName(state));
  // Quoted as a JSON string, so quotes and line breaks in the error are escaped: timeout becomes
  // failed("timeout"). The replace handler substitutes invalid UTF-8, on which dump() would
  // otherwise throw.
  return "failed(" + nlohmann::json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

// One byte range of a transfer's file. A segment's `end` and `done` belong to the thread that
// runs it; `position` is read by status queries at any time.
struct Segment {
  Segment(std::uint64_t from, std::optional<std::uint64_t> until) : start(from), end(until), position(from) {}
  // `position` must not fall below it, or the unsigned subtraction in downloadedBytes() would
  // wrap; restartFromZero() therefore changes both under the mutex.
  std::uint64_t start;
  std::optional<std::uint64_t> end;  // exclusive; none: up to the end of the resource
  std::atomic<std::uint64_t> position;
  bool done = false;
};

// Outlives its runs. The engine's map and the running thread each hold a shared_ptr, so cleanup()
// can drop the entry while the thread still works on it.
struct Transfer {
  explicit Transfer(TransferRequest r) : request(std::move(r)) {}

  // Bytes on disk counted from the start of the file; mutex held.
  std::uint64_t downloadedBytes() const {
    if (segments.empty()) return request.resumeOffset;
    // Bytes before the first segment count as present. Segments 100-200 at 150 and 200-300 at 230
    // give 100 + 50 + 30 = 180.
    std::uint64_t sum = segments.front()->start;
    for (const auto& segment : segments) sum += segment->position.load() - segment->start;
    return sum;
  }

  TransferRequest request;
  // Guarded by the engine's mutex (the segment list too; positions are atomic).
  TransferState state = TransferState::pending;
  std::string error;
  // True from launch() until run() reports back, so it can overlap with a paused, cancelled or
  // pending `state`. schedule() does not launch the transfer again before it is false.
  bool running = false;
  bool retired = false;
  std::uint64_t order = 0;
  std::vector<std::unique_ptr<Segment>> segments;
  // Used only by the one thread that runs the transfer.
  bool prepared = false;
  std::string validator;  // ETag or Last-Modified, for If-Range
  // Any thread.
  std::atomic<bool> stopRequested{false};
  // 0 means the size is not known; the completeness checks then let the transfer pass.
  std::atomic<std::uint64_t> totalBytes{0};
};

// One run of a transfer on its thread: opens the file, runs the unfinished segments (the first
// on this thread, the others on helper threads) and answers how it ended.
class TransferRun {
 public:
  enum class Outcome { completed, stopped, failed };

  TransferRun(TransferEngine& engine, Transfer& transfer) : engine_(engine), transfer_(transfer) {}
  ~TransferRun() {
    if (fd_ >= 0) ::close(fd_);
  }
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;

  std::pair<Outcome, std::string> execute();

 private:
  struct SegmentResult {
    Outcome outcome = Outcome::completed;
    std::string error;
  };
  enum class AttemptKind { done, stopped, retry, fatal };
  struct AttemptResult {
    AttemptKind kind;
    std::string error;
  };
  // The state of one HTTP exchange; the libcurl callbacks receive it.
  struct Exchange {
    TransferRun& run;
    CURL* easy;
    Segment& segment;
    bool mayOpenSegments;
    bool rangeSent = false;
    long status = 0;
    std::string reason;
    std::optional<ContentRange> contentRange;
    std::string etag;
    std::string lastModified;
    // Set by begin(), which runs once per exchange: at the first body bytes, or after
    // curl_easy_perform if it has not run by then.
    bool started = false;
    bool success = false;
    // Separates the deliberate abort at the segment's end from a real write error, for which
    // libcurl reports the same code.
    bool boundaryReached = false;
    std::string fatal;
    char errorBuffer[CURL_ERROR_SIZE] = {};
  };

  static size_t onHeader(char* data, size_t size, size_t count, void* user);
  static size_t onWrite(char* data, size_t size, size_t count, void* user);
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  SegmentResult runSegment(Segment& segment, bool mayOpenSegments);
  AttemptResult attempt(CURL* easy, Segment& segment, bool mayOpenSegments);
  void setUp(CURL* easy);
  void configure(CURL* easy, Exchange& exchange, const std::string& url, const std::string& method, bool sendBody,
                 bool sameOrigin, std::string& range, curl_slist*& headers);
  void begin(CURL* easy, Exchange& exchange);
  void openSegments(Segment& first, std::uint64_t total);
  void spawn(Segment& segment);
  bool waitBeforeRetry(int failures);
  bool restartFromZero(Segment& segment);
  std::size_t segmentCount() const;
  void collapseToPrefix();

  TransferEngine& engine_;
  Transfer& transfer_;
  int fd_ = -1;
  // Set before the first helper starts. From then on the run does not split again and the
  // validator stays as it is.
  bool opened_ = false;
  std::mutex helpersMutex_;
  std::vector<std::thread> helpers_;
  std::vector<SegmentResult> helperResults_;
};

// Performs one run, from opening the file to the verdict. A failed segment does not stop the
// others; all are joined before their results are merged, where failure outranks a stop and a stop
// outranks completion.
std::pair<TransferRun::Outcome, std::string> TransferRun::execute() {
  const TransferRequest& request = transfer_.request;
  // There is no O_TRUNC, since earlier bytes may be resumed. O_NOFOLLOW makes the open fail when
  // the last path component is a symbolic link.
  fd_ = ::open(request.outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return {Outcome::failed, "Cannot open the output file: " + errnoText(errno)};

  if (!transfer_.prepared) {
    // A resume offset counts only when the file really holds that many bytes; bytes beyond it
    // are dropped, since nothing says they belong to this resource.
    std::uint64_t offset = request.resumeOffset;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return {Outcome::failed, "Cannot read the output file: " + errnoText(errno)};
    // With 500 bytes on disk an offset of 800 falls back to 0; with 1000 bytes the file is cut to
    // 800 below.
    if (static_cast<std::uint64_t>(info.st_size) < offset) offset = 0;
    // Only when there is something to cut: truncating (even an empty file) makes ext4 flush the
    // whole file when it is closed, which would stall the end of every fresh transfer.
    if (static_cast<std::uint64_t>(info.st_size) != offset && ::ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
      return {Outcome::failed, "Cannot prepare the output file: " + errnoText(errno)};
    }
    const std::lock_guard lock(engine_.mutex_);
    transfer_.segments.clear();
    transfer_.segments.push_back(std::make_unique<Segment>(offset, std::nullopt));
    transfer_.prepared = true;
  }

  std::vector<Segment*> open;
  {
    const std::lock_guard lock(engine_.mutex_);
    for (const auto& segment : transfer_.segments) {
      if (!segment->done) open.push_back(segment.get());
    }
  }
  SegmentResult first;
  if (!open.empty()) {
    // A split sends the request again for each further segment, so it is limited to GET without a
    // body, where repetition should have no effect of its own.
    const bool mayOpen = open.size() == 1 && segmentCount() == 1 && request.segments > 1 && !request.body &&
                         (request.method.empty() || request.method == "GET");
    if (open.size() > 1) opened_ = true;
    for (std::size_t i = 1; i < open.size(); ++i) spawn(*open[i]);
    first = runSegment(*open.front(), mayOpen);
  }

  std::vector<std::thread> helpers;
  {
    // Helpers take this mutex to store their results, so joining must happen without it. None is
    // added later: only the first segment splits, and it has returned.
    const std::lock_guard lock(helpersMutex_);
    helpers.swap(helpers_);
  }
  for (auto& helper : helpers) helper.join();

  std::vector<SegmentResult> results{first};
  results.insert(results.end(), helperResults_.begin(), helperResults_.end());
  Outcome outcome = Outcome::completed;
  std::string error;
  for (const auto& result : results) {
    if (result.outcome == Outcome::failed && outcome != Outcome::failed) {
      outcome = Outcome::failed;
      error = result.error;
    } else if (result.outcome == Outcome::stopped && outcome == Outcome::completed) {
      outcome = Outcome::stopped;
    }
  }
  if (outcome == Outcome::completed) {
    const std::uint64_t total = transfer_.totalBytes.load();
    std::uint64_t downloaded;
    {
      const std::lock_guard lock(engine_.mutex_);
      downloaded = transfer_.downloadedBytes();
    }
    if (total > 0 && downloaded != total) {
      outcome = Outcome::failed;
      error = "The transfer ended after " + std::to_string(downloaded) + " of " + std::to_string(total) + " bytes";
    }
  }
  // Between runs the file always holds one unbroken prefix, so the downloaded count is a valid
  // resume offset even for the application after a restart.
  if (outcome != Outcome::completed && segmentCount() > 1) collapseToPrefix();
  return {outcome, error};
}

std::size_t TransferRun::segmentCount() const {
  const std::lock_guard lock(engine_.mutex_);
  return transfer_.segments.size();
}

// Keeps only bytes that join up from the start. With 0-100 done, 100-200 at 150 and 200-300 done,
// the prefix is 150 and the third segment is fetched again. All helpers must be joined first,
// since this destroys the segments they refer to.
void TransferRun::collapseToPrefix() {
  const std::lock_guard lock(engine_.mutex_);
  auto& segments = transfer_.segments;
  std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a->start < b->start; });
  std::uint64_t prefix = segments.front()->start;
  for (const auto& segment : segments) {
    if (segment->start != prefix) break;
    prefix = segment->position.load();
    if (!segment->done) break;
  }
  // If the cut fails, the file's length no longer tells which bytes are valid, so the count goes
  // back to 0.
  if (::ftruncate(fd_, static_cast<off_t>(prefix)) != 0) prefix = 0;
  segments.clear();
  // Without an end the remainder is one piece again, which the next run may split anew.
  segments.push_back(std::make_unique<Segment>(prefix, std::nullopt));
}

// The reference survives growth of the list, because segments are held by pointer. Helpers pass
// false, so only the first segment can split the transfer.
void TransferRun::spawn(Segment& segment) {
  const std::lock_guard lock(helpersMutex_);
  helpers_.emplace_back([this, &segment] {
    SegmentResult result = runSegment(segment, false);
    const std::lock_guard inner(helpersMutex_);
    helperResults_.push_back(std::move(result));
  });
}

// Repeats attempt() on one libcurl handle, which carries connection and cookies over, until the
// segment is done, stopped or beyond help. Each attempt asks from the current position, so written
// bytes are kept.
TransferRun::SegmentResult TransferRun::runSegment(Segment& segment, bool mayOpenSegments) {
  const std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) return {Outcome::failed, "Cannot create a transfer handle"};
  setUp(easy.get());
  int failures = 0;
  for (;;) {
    if (transfer_.stopRequested.load()) return {Outcome::stopped, {}};
    const std::uint64_t before = segment.position.load();
    AttemptResult result = attempt(easy.get(), segment, mayOpenSegments && !opened_);
    switch (result.kind) {
      case AttemptKind::done:
        segment.done = true;
        return {Outcome::completed, {}};
      case AttemptKind::stopped:
        return {Outcome::stopped, {}};
      case AttemptKind::fatal:
        return {Outcome::failed, std::move(result.error)};
      case AttemptKind::retry:
        break;
    }
    // An attempt that moved the position forward clears the count and then counts as 1, so the
    // delay starts small again. Without any progress the fifth attempt gives up.
    if (segment.position.load() > before) failures = 0;
    if (++failures >= kMaxAttemptsWithoutProgress) return {Outcome::failed, std::move(result.error)};
    if (!waitBeforeRetry(failures)) return {Outcome::stopped, {}};
  }
}

// Failures 1, 2, 3 and 4 wait 250, 500, 1000 and 2000 ms; longer delays are capped at 4 s. False
// means the transfer was told to stop.
bool TransferRun::waitBeforeRetry(int failures) {
  auto delay = kFirstRetryDelay * (1 << std::min(failures - 1, 8));
  if (delay > kMaxRetryDelay) delay = std::chrono::duration_cast<std::chrono::milliseconds>(kMaxRetryDelay);
  std::unique_lock lock(engine_.mutex_);
  // Waiting releases the engine's mutex, and a stop ends it early. The predicate keeps
  // notifications about other transfers from cutting the delay short.
  engine_.changed_.wait_for(lock, delay, [this] { return transfer_.stopRequested.load(); });
  return !transfer_.stopRequested.load();
}

// Callers make sure that the transfer has a single segment, as the cut would destroy the bytes of
// others. After a failure they read errno for their message.
bool TransferRun::restartFromZero(Segment& segment) {
  if (::ftruncate(fd_, 0) != 0) return false;
  const std::lock_guard lock(engine_.mutex_);
  segment.start = 0;
  segment.position.store(0);
  return true;
}

// Performs one request with its redirects and sorts the outcome. The order counts: the callbacks'
// findings come first, then completeness, then the stop flag, and libcurl's code last, because an
// abort by a callback also appears there as an error.
TransferRun::AttemptResult TransferRun::attempt(CURL* easy, Segment& segment, bool mayOpenSegments) {
  const TransferRequest& request = transfer_.request;
  const std::string origin = originOf(request.url);
  std::string url = request.url;
  std::string method = request.method.empty() ? "GET" : request.method;
  bool sendBody = request.body.has_value();
  // Once false it stays false for this attempt, even if a later hop leads back. The next attempt
  // starts again from the requested address.
  bool sameOrigin = true;

  for (int hop = 0;; ++hop) {
    Exchange exchange{*this, easy, segment, mayOpenSegments};
    curl_slist* rawHeaders = nullptr;
    std::string range;
    configure(easy, exchange, url, method, sendBody, sameOrigin, range, rawHeaders);
    const std::unique_ptr<curl_slist, HeaderListDeleter> headers(rawHeaders);
    const CURLcode code = curl_easy_perform(easy);
    if (!exchange.started) begin(easy, exchange);

    if (exchange.boundaryReached) return {AttemptKind::done, {}};
    if (!exchange.fatal.empty()) return {AttemptKind::fatal, exchange.fatal};
    const long status = exchange.status;
    // A bounded segment is complete at its end, an open one at the known total. Without a total,
    // libcurl's error-free end has to be enough.
    const bool complete = [&] {
      if (code != CURLE_OK || !exchange.success) return false;
      if (segment.end) return segment.position.load() >= *segment.end;
      const std::uint64_t total = transfer_.totalBytes.load();
      return total == 0 || segment.position.load() >= total;
    }();
    if (complete) return {AttemptKind::done, {}};
    if (transfer_.stopRequested.load()) return {AttemptKind::stopped, {}};

    if (code != CURLE_OK) {
      std::string text = curl_easy_strerror(code);
      if (exchange.errorBuffer[0] != '\0') text += std::string(": ") + cleanReason(exchange.errorBuffer);
      // libcurl's own words ("Couldn't connect to server") hide whether the peer refused or the
      // network is gone; the system's answer says which.
      long osError = 0;
      if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
        text += " (" + errnoText(static_cast<int>(osError)) + ")";
      } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
        // The resolver's reason does not reach libcurl's text; say which step failed.
        text += " (dns lookup failed)";
      }
      return {isRetryable(code) ? AttemptKind::retry : AttemptKind::fatal, text};
    }
    const std::string httpError =
        "HTTP Error " + std::to_string(status) + (exchange.reason.empty() ? "" : ": " + exchange.reason);
    // libcurl saw no error, yet bytes are missing: the next attempt goes on from the position
    // reached.
    if (exchange.success) return {AttemptKind::retry, "The connection closed before the transfer was complete"};

    if (status >= 300 && status < 400 && status != 304) {
      char* location = nullptr;
      // libcurl has already resolved a relative Location to a full address. The text belongs to
      // the handle, hence the copy before the next request.
      if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
        return {AttemptKind::fatal, httpError + " without a usable Location"};
      }
      const std::string target(location);
      const std::string scheme = schemeOf(target);
      if (scheme != "http" && scheme != "https") {
        return {AttemptKind::fatal, "Redirect to a non-HTTP(S) address was refused" +
                                        (scheme.empty() ? std::string() : " (" + cleanReason(scheme) + ")")};
      }
      // Hops 0 to 9 may redirect, so ten redirects are followed and the eleventh ends the attempt.
      if (hop >= kMaxRedirects) return {AttemptKind::fatal, "Too many redirects"};
      // The browser context belongs to the page's origin; another host does not get it.
      if (originOf(target) != origin) sameOrigin = false;
      // 303 turns every method into GET, 301 and 302 only POST; 307 and 308 keep method and body.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        sendBody = false;
      }
      url = target;
      continue;
    }
    if (status == 416) {
      const std::uint64_t position = segment.position.load();
      if (!segment.end && exchange.contentRange && exchange.contentRange->total &&
          *exchange.contentRange->total == position) {
        transfer_.totalBytes.store(position);  // the file was already complete
        return {AttemptKind::done, {}};
      }
      if (position > 0 && segmentCount() == 1) {
        if (!restartFromZero(segment)) return {AttemptKind::fatal, "Cannot truncate the output file: " + errnoText(errno)};
        return {AttemptKind::retry, httpError};
      }
      return {AttemptKind::fatal, httpError};
    }
    // Timeouts, rate limits and server errors may pass with time; other statuses, such as 404, are
    // final.
    if (status == 408 || status == 429 || status >= 500) return {AttemptKind::retry, httpError};
    return {AttemptKind::fatal, httpError};
  }
}

void TransferRun::setUp(CURL* easy) {
  // Options that stay the same for every request of a segment. The handle is never reset: a
  // reset would drop its connection and cookie store (and leaks with this libcurl).
  const TransferRequest& request = transfer_.request;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // attempt() follows redirects itself, so it can check each target and withhold the request's
  // headers from another origin.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  // Under 1 byte per second for 60 seconds becomes a timeout, which isRetryable() accepts. The
  // total time has no limit, so a long download is not cut off.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferRun::onHeader);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferRun::onWrite);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferRun::onProgress);
  // Without this libcurl would not call onProgress(), which ends a stopped transfer while no data
  // arrives.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // An empty text also keeps libcurl from taking a proxy from the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxyUrl.c_str());
  if (!request.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
  if (request.speedLimit > 0) {
    // Each segment has its own handle, so the limit is divided: 1000000 over 4 segments gives
    // 250000 each. The minimum of 1 matters because libcurl takes 0 as unlimited.
    const std::uint64_t share = std::max<std::uint64_t>(1, request.speedLimit / std::max<std::uint32_t>(1, request.segments));
    curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(share));
  }
  // The cookie store keeps what servers set on the way (before a redirect, say). The browser's
  // cookies are bound to the host of the requested address, so another host does not get them.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (!request.cookies.empty()) {
    const std::string host = hostOf(request.url);
    const char* secure = schemeOf(request.url) == "https" ? "TRUE" : "FALSE";
    for (const auto& [name, value] : request.cookies) {
      // A Netscape cookie-file line: host, subdomain flag, path, secure flag, expiry, name and
      // value, separated by tabs. Expiry 0 makes a session cookie.
      const std::string line = host + "\tFALSE\t/\t" + secure + "\t0\t" + name + "\t" + value;
      curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
  }
}

// Prepares the handle for one hop. Options persist on a handle, so whatever varies is set again or
// cleared here. The caller owns `headers` and must keep the list until the request is over, since
// libcurl does not copy it.
void TransferRun::configure(CURL* easy, Exchange& exchange, const std::string& url, const std::string& method,
                            bool sendBody, bool sameOrigin, std::string& range, curl_slist*& headers) {
  const TransferRequest& request = transfer_.request;
  Segment& segment = exchange.segment;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);

  // HTTPGET also clears what an earlier request of this handle set for a body.
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (sendBody) {
    // The explicit size allows zero bytes in the body. libcurl keeps only the pointer, so the body
    // must stay in the request.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (method != "GET" && !(method == "POST" && sendBody)) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());

  const std::uint64_t position = segment.position.load();
  // A segment that may split asks for a range even at position 0: a 206 shows that the server
  // supports ranges and can carry the total.
  exchange.rangeSent = position > 0 || segment.end.has_value() || exchange.mayOpenSegments;
  range.clear();
  if (exchange.rangeSent) {
    // HTTP ranges include their last byte, `end` does not: position 100 and end 200 give
    // "100-199", and no end gives "100-".
    range = std::to_string(position) + "-" + (segment.end ? std::to_string(*segment.end - 1) : std::string());
  }
  curl_easy_setopt(easy, CURLOPT_RANGE, exchange.rangeSent ? range.c_str() : nullptr);

  const auto append = [&headers](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the list intact, so keeping the old
    // head loses this one line and leaks nothing.
    if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
  };
  // A name with nothing after the colon removes the header libcurl might add itself.
  append("Expect:");
  // If the resource has changed, the server should send all of it instead of the range, so old and
  // new bytes do not mix.
  if (exchange.rangeSent && !transfer_.validator.empty()) append("If-Range: " + transfer_.validator);
  if (sameOrigin) {
    // libcurl reads "Name;" as a header with an empty value, whereas "Name:" would remove the
    // header.
    for (const auto& [name, value] : request.headers) append(value.empty() ? name + ";" : name + ": " + value);
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

// libcurl calls this for each header line. It keeps what begin() needs from the latest response
// and answers the full size, since any other count aborts the transfer.
size_t TransferRun::onHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line = trimView(std::string_view(data, bytes));
  if (startsWithNoCase(line, "HTTP/")) {
    // A new response (after 100 Continue, for instance): forget the previous one.
    const std::size_t space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? std::string_view() : trimView(line.substr(space + 1));
    const std::size_t next = rest.find(' ');
    // "HTTP/1.1 206 Partial Content" gives 206 and "Partial Content". An unreadable status becomes
    // 0, which begin() does not take for success.
    exchange.status = static_cast<long>(parseUnsigned(rest.substr(0, next)).value_or(0));
    exchange.reason = next == std::string_view::npos ? std::string() : cleanReason(trimView(rest.substr(next + 1)));
    exchange.contentRange.reset();
    exchange.etag.clear();
    exchange.lastModified.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimView(line.substr(colon + 1));
  const auto is = [&name](std::string_view wanted) { return name.size() == wanted.size() && startsWithNoCase(name, wanted); };
  if (is("content-range")) {
    exchange.contentRange = parseContentRange(value);
  } else if (is("etag")) {
    // A weak tag does not promise identical bytes and may not be used in If-Range; begin() then
    // falls back to Last-Modified.
    exchange.etag = value.substr(0, 2) == "W/" ? std::string() : cleanReason(value);
  } else if (is("last-modified")) {
    exchange.lastModified = cleanReason(value);
  }
  return bytes;
}

// Judges a response after its headers: settles the total, checks that the bytes belong at the
// current position and, where allowed, splits the transfer. It must run before the first body byte
// is written, as it may reset the position or set the segment's end.
void TransferRun::begin(CURL* easy, Exchange& exchange) {
  exchange.started = true;
  exchange.success = exchange.status >= 200 && exchange.status < 300;
  if (!exchange.success) return;
  Segment& segment = exchange.segment;
  // Taken from the first answer of a single-segment run only: once helper segments run, they
  // read it while they ask for their ranges.
  if (transfer_.validator.empty() && !opened_) {
    transfer_.validator = !exchange.etag.empty() ? exchange.etag : exchange.lastModified;
  }
  if (exchange.status == 206) {
    const auto& range = exchange.contentRange;
    if (!range || !range->start || *range->start != segment.position.load()) {
      exchange.fatal = "The server answered another byte range than the one asked for";
      return;
    }
    if (range->total) transfer_.totalBytes.store(*range->total);
    if (exchange.mayOpenSegments && range->total) openSegments(segment, *range->total);
  } else {
    // The whole resource came instead of a range. At position 0 it fits as it is; with several
    // segments, starting over would cut away what the others wrote.
    if (exchange.rangeSent && segment.position.load() > 0) {
      if (segmentCount() > 1) {
        exchange.fatal = "The server stopped honouring byte ranges";
        return;
      }
      // A server without Range support sends the whole resource again: start over.
      if (!restartFromZero(segment)) {
        exchange.fatal = "Cannot truncate the output file: " + errnoText(errno);
        return;
      }
    }
    // A length of -1 means unknown and leaves the total alone. The position is 0 by now, so the
    // sum is the length itself.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      transfer_.totalBytes.store(segment.position.load() + static_cast<std::uint64_t>(length));
    }
  }
}

// Returning fewer than `bytes` makes libcurl abort. That serves for a stop, a fatal finding and
// the segment's end alike; attempt() tells them apart by the flags, not by the code.
size_t TransferRun::onWrite(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  TransferRun& run = exchange.run;
  const std::size_t bytes = size * count;
  if (run.transfer_.stopRequested.load(std::memory_order_relaxed)) return 0;
  if (!exchange.started) {
    run.begin(exchange.easy, exchange);
    if (!exchange.fatal.empty()) return 0;
  }
  if (!exchange.success) return bytes;  // the body of an error or a redirect

  Segment& segment = exchange.segment;
  const std::uint64_t position = segment.position.load(std::memory_order_relaxed);
  std::size_t take = bytes;
  if (segment.end) {
    // If 300 bytes arrive with 100 left, 100 are written and the request is aborted. The first
    // segment ends this way after a split, because its request had no end.
    const std::uint64_t left = *segment.end > position ? *segment.end - position : 0;
    if (take > left) {
      take = static_cast<std::size_t>(left);
      exchange.boundaryReached = true;
    }
  }
  int error = 0;
  if (take > 0 && !writeAll(run.fd_, data, take, position, error)) {
    exchange.fatal = "Cannot write the output file: " + errnoText(error);
    return 0;
  }
  // Moved only after the write succeeded, so a retry or a later run never skips bytes that are not
  // in the file.
  segment.position.store(position + take, std::memory_order_relaxed);
  // Past the end of this segment: the rest belongs to the next one.
  return exchange.boundaryReached ? 0 : bytes;
}

// libcurl also calls this while no data flows; a non-zero answer aborts the request.
int TransferRun::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->run.transfer_.stopRequested.load(std::memory_order_relaxed) ? 1 : 0;
}

// Divides what is left once a 206 has told the total. With 10 MiB left and 4 segments asked for,
// each gets 2.5 MiB; with 3 MiB left and 8 asked for, the 1 MiB minimum allows 3. Below 2 MiB the
// transfer stays whole. `opened_` is set before the other exits, so this is decided once per run.
void TransferRun::openSegments(Segment& first, std::uint64_t total) {
  if (opened_) return;
  opened_ = true;
  const std::uint64_t from = first.position.load();
  if (total <= from) return;
  const std::uint64_t remaining = total - from;
  std::uint64_t count = std::min(transfer_.request.segments, kMaxSegments);
  count = std::min<std::uint64_t>(count, remaining / kMinSegmentBytes);
  if (count <= 1) return;
  const std::uint64_t chunk = remaining / count;
  // The request in progress still asks for everything after this point; onWrite() ends it here.
  first.end = from + chunk;
  std::vector<Segment*> added;
  {
    const std::lock_guard lock(engine_.mutex_);
    for (std::uint64_t i = 1; i < count; ++i) {
      const std::uint64_t start = from + i * chunk;
      // The last segment takes the rounding remainder: 10485760 bytes in 3 parts give chunks of
      // 3495253 with 1 byte over.
      const std::uint64_t end = i + 1 == count ? total : start + chunk;
      transfer_.segments.push_back(std::make_unique<Segment>(start, end));
      added.push_back(transfer_.segments.back().get());
    }
  }
  // Started after the mutex is released, because helpers lock it themselves, in waitBeforeRetry()
  // for instance.
  for (Segment* segment : added) spawn(*segment);
}

// ----------------------------------------------------------------------------------------------

TransferEngine& TransferEngine::instance() {
  // Never destroyed: transfer threads may still report in while the process exits.
  static auto* engine = new TransferEngine();
  return *engine;
}

// Works once; a second call changes nothing and reports an error. The limit is brought into 1 to
// 64, since 0 would keep schedule() from launching anything.
Error TransferEngine::initialize(std::uint32_t maxConcurrent) {
  const std::lock_guard lock(mutex_);
  if (initialized_) return "the download manager is already initialized";
  maxConcurrent_ = std::clamp<std::uint32_t>(maxConcurrent, 1, 64);
  initialized_ = true;
  return std::nullopt;
}

bool TransferEngine::isInitialized() const {
  const std::lock_guard lock(mutex_);
  return initialized_;
}

// The mutex must be held. The returned shared_ptr keeps the transfer alive even when cleanup()
// erases its entry.
std::shared_ptr<Transfer> TransferEngine::find(const std::string& id) const {
  const auto it = transfers_.find(id);
  return it == transfers_.end() ? nullptr : it->second;
}

// Checks the request before taking the mutex, then queues it. Success means accepted, not running:
// if its thread cannot be created, only the status shows that.
Error TransferEngine::start(TransferRequest request) {
  if (request.id.empty()) return "the transfer id must not be empty";
  // libcurl is loaded by the first transfer, not by the start (curl_calls.h).
  if (curlCalls() == nullptr) return "the transfer library could not be initialized";
  if (Error error = checkTransferUrl(request.url)) return error;
  if (Error error = checkOutputPath(request.outputPath)) return error;
  if (!request.proxyUrl.empty()) {
    if (Error error = checkProxyUrl(request.proxyUrl)) return error;
  }
  if (!request.method.empty()) {
    if (Error error = checkMethod(request.method)) return error;
  }
  request.segments = std::clamp<std::uint32_t>(request.segments, 1, kMaxSegments);

  const std::lock_guard lock(mutex_);
  if (!initialized_) return "the download manager is not initialized";
  if (shuttingDown_) return "the download manager is shutting down";
  // A finished or cancelled transfer keeps its id until cleanup().
  if (transfers_.count(request.id) != 0) return "download already exists: " + request.id;
  auto transfer = std::make_shared<Transfer>(std::move(request));
  transfer->order = nextOrder_++;
  transfers_.emplace(transfer->request.id, transfer);
  schedule();
  return std::nullopt;
}

// Callers hold the mutex, so the flag cannot change between the test and the sleep in
// waitBeforeRetry(). The notification ends a retry delay; a request in progress sees the flag in
// its callbacks.
void TransferEngine::requestStop(Transfer& transfer) {
  transfer.stopRequested.store(true);
  changed_.notify_all();
}

// The state changes at once, the thread ends later. run() then finds a state other than
// downloading and leaves it alone.
Error TransferEngine::pause(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const std::shared_ptr<Transfer> transfer = find(id);
  if (!transfer) return "download not found: " + id;
  switch (transfer->state) {
    case TransferState::pending:
    case TransferState::downloading:
      transfer->state = TransferState::paused;
      if (transfer->running) requestStop(*transfer);
      return std::nullopt;
    case TransferState::paused:
      return std::nullopt;
    default:
      return "download cannot be paused: it is " + std::string(transferStateName(transfer->state));
  }
}

// The thread of the earlier run may still be winding down. schedule() skips the transfer then, and
// run() calls it again when that thread is through. The stop flag stays set until launch() clears
// it, so the old thread still ends.
Error TransferEngine::resume(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const std::shared_ptr<Transfer> transfer = find(id);
  if (!transfer) return "download not found: " + id;
  switch (transfer->state) {
    case TransferState::paused:
    case TransferState::failed:
      transfer->state = TransferState::pending;
      transfer->error.clear();
      schedule();
      return std::nullopt;
    case TransferState::pending:
    case TransferState::downloading:
      return std::nullopt;
    default:
      return "download cannot be resumed: it is " + std::string(transferStateName(transfer->state));
  }
}

// Also applies to paused and failed transfers, which cannot be resumed afterwards. The output file
// is not removed.
Error TransferEngine::cancel(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const std::shared_ptr<Transfer> transfer = find(id);
  if (!transfer) return "download not found: " + id;
  if (transfer->state == TransferState::completed || transfer->state == TransferState::cancelled) return std::nullopt;
  transfer->state = TransferState::cancelled;
  if (transfer->running) requestStop(*transfer);
  return std::nullopt;
}

// Forgets the transfer in whatever state it is. A running thread is told to stop and keeps its own
// reference, so the id is free at once, but the output path stays busy until that thread reports
// back.
Error TransferEngine::cleanup(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const std::shared_ptr<Transfer> transfer = find(id);
  if (!transfer) return "download not found: " + id;
  if (transfer->running) {
    if (transfer->state != TransferState::completed) transfer->state = TransferState::cancelled;
    requestStop(*transfer);
  }
  transfer->retired = true;
  transfers_.erase(id);
  return std::nullopt;
}

// Counts from the next choice schedule() makes; a running transfer is not displaced.
Error TransferEngine::setPriority(const std::string& id, std::uint32_t priority) {
  const std::lock_guard lock(mutex_);
  const std::shared_ptr<Transfer> transfer = find(id);
  if (!transfer) return "download not found: " + id;
  transfer->request.priority = priority;
  return std::nullopt;
}

std::optional<TransferStatus> TransferEngine::status(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const std::shared_ptr<Transfer> transfer = find(id);
  if (!transfer) return std::nullopt;
  TransferStatus status;
  status.id = id;
  status.downloadedBytes = transfer->downloadedBytes();
  status.totalBytes = transfer->totalBytes.load();
  status.state = transfer->state;
  status.error = transfer->error;
  status.running = transfer->running;
  return status;
}

// The mutex must be held. Fills free slots with the highest priority number, and among equals with
// the earliest: of priorities 1, 5, 5 in order of arrival, the second goes first. The loop ends
// because launch() moves its transfer out of pending even when it fails.
void TransferEngine::schedule() {
  if (shuttingDown_) return;
  while (active_ < maxConcurrent_) {
    std::shared_ptr<Transfer> next;
    for (const auto& [id, transfer] : transfers_) {
      if (transfer->state != TransferState::pending || transfer->running) continue;
      // Two runs on one file would overwrite and truncate each other's bytes, so the later one
      // waits.
      if (busyPaths_.count(transfer->request.outputPath) != 0) continue;
      if (!next || transfer->request.priority > next->request.priority ||
          (transfer->request.priority == next->request.priority && transfer->order < next->order)) {
        next = transfer;
      }
    }
    if (!next) return;
    launch(next);
  }
}

// Books slot and path before the thread exists, so the loop in schedule() already counts them. The
// thread is detached; shutdown() watches `active_` instead of joining.
void TransferEngine::launch(const std::shared_ptr<Transfer>& transfer) {
  transfer->running = true;
  transfer->state = TransferState::downloading;
  transfer->stopRequested.store(false);
  ++active_;
  busyPaths_.insert(transfer->request.outputPath);
  try {
    std::thread([this, transfer] { run(transfer); }).detach();
  } catch (const std::exception&) {
    // run() will not undo the booking, so it happens here. The failed state keeps schedule() from
    // choosing the transfer again.
    transfer->running = false;
    transfer->state = TransferState::failed;
    transfer->error = "Cannot start a transfer thread";
    --active_;
    busyPaths_.erase(busyPaths_.find(transfer->request.outputPath));
  }
}

// Body of the transfer's thread. The run object ends with the try block, so the file is closed
// before its path is released below. A standard exception becomes a failed result instead of
// ending the process.
void TransferEngine::run(std::shared_ptr<Transfer> transfer) {
  std::pair<TransferRun::Outcome, std::string> result;
  try {
    TransferRun run(*this, *transfer);
    result = run.execute();
  } catch (const std::exception& error) {
    result = {TransferRun::Outcome::failed, std::string("Transfer failed: ") + error.what()};
  }
  const std::lock_guard lock(mutex_);
  transfer->running = false;
  --active_;
  busyPaths_.erase(busyPaths_.find(transfer->request.outputPath));
  // A command that came in while the thread wound down has already set the state it wants.
  if (transfer->state == TransferState::downloading) {
    switch (result.first) {
      case TransferRun::Outcome::completed:
        transfer->state = TransferState::completed;
        break;
      case TransferRun::Outcome::failed:
        transfer->state = TransferState::failed;
        transfer->error = result.second;
        break;
      // A command would have changed the state already, so this stop came from shutdown().
      case TransferRun::Outcome::stopped:
        transfer->state = TransferState::paused;
        break;
    }
  }
  // Uses the freed slot and path, also for a transfer that was resumed while this thread wound
  // down.
  schedule();
  changed_.notify_all();
}

// Blocks new launches, tells running transfers to stop and waits up to 10 seconds for them to
// report. The wait releases the mutex, which run() needs for that.
void TransferEngine::shutdown() {
  std::unique_lock lock(mutex_);
  shuttingDown_ = true;
  for (const auto& [id, transfer] : transfers_) {
    if (transfer->running) transfer->stopRequested.store(true);
  }
  changed_.notify_all();
  changed_.wait_for(lock, kEngineShutdownWait, [this] { return active_ == 0; });
}

}  // namespace app::native
