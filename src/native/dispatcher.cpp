/*
 * Turns one encoded native call into one reply posted to a port. dispatchCall() builds a Reader
 * over the argument bytes and a Reply for the port, and handle() picks the function by id. That
 * function reads its arguments in contract order, checks that nothing is left over, calls the
 * transfer engine, the daemon or a parser, and writes the result through Reply. Failures the
 * callee returns become error or panic replies, while exceptions travel up to dispatchCall(),
 * which turns them into panics. The state shared between calls here is the atomic post function,
 * so it has to be set before replies can go out.
 */
#include "dispatcher.h"

#include "contract.h"
#include "crash_capture.h"
#include "download_daemon.h"
#include "transfer_engine.h"
#include "wire_codec.h"
#include "ytdlp_progress_parser.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <new>

namespace app::native {
namespace {

// Shared by all calls. While it is null, replies are dropped silently and the call itself still
// runs.
std::atomic<native_core_post_fn> postFunction{nullptr};

// Holds nothing but the port number, so a copy stays usable after the call that created it has
// returned. Daemon watches depend on that.
class Reply {
 public:
  explicit Reply(std::int64_t port) : port_(port) {}

  void success(const wire::Writer& payload) const { post(wire::Action::success, payload.bytes()); }
  // A whole reply message that starts with its action byte, posted without another copy.
  void message(const wire::Writer& message) const {
    // The bytes go out as they are: the caller must already have written the action byte, because
    // post() below, which would add it, is bypassed.
    if (const native_core_post_fn post = postFunction.load()) {
      post(port_, reinterpret_cast<const std::uint8_t*>(message.bytes().data()), message.bytes().size());
    }
  }
  void success() const { post(wire::Action::success, {}); }
  // The NativeCoreError record: one text.
  void error(std::string_view message) const {
    wire::Writer record;
    record.text(toValidUtf8(message));
    post(wire::Action::error, record.bytes());
  }
  void panic(std::string_view message) const {
    wire::Writer record;
    record.text(toValidUtf8(message));
    post(wire::Action::panic, record.bytes());
  }
  // Replies "done" or the error of a command.
  void outcome(const Error& error) const {
    if (error) {
      this->error(*error);
    } else {
      success();
    }
  }

 private:
  void post(wire::Action action, std::string_view payload) const {
    // Loaded once into a local, so the null check and the call use the same pointer even if
    // setPostFunction() runs on another thread in between.
    const native_core_post_fn post = postFunction.load();
    if (post == nullptr) return;
    std::string message;
    // One byte for the action, then the payload: a payload of 10 bytes gives a message of 11. The
    // buffer lives only until this method returns, so the pointer handed to the post function is
    // valid just for the duration of that call.
    message.reserve(payload.size() + 1);
    message.push_back(static_cast<char>(action));
    message.append(payload);
    post(port_, reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  }

  std::int64_t port_;
};

// A call's arguments did not decode: the application and the library disagree about the contract.
struct MalformedArguments {};

// Has to run after the last argument is read and before the call has any effect, so that a call
// with surplus bytes is rejected without having started or changed anything.
void expectEnd(const wire::Reader& reader) {
  if (!reader.atEnd()) throw MalformedArguments{};
}

// The order and width of these fields are the record's layout, with no names or tags in between,
// so a change here must be matched by whoever decodes it. Job creation and snapshots share this
// one layout.
void writeJob(wire::Writer& out, const DaemonJob& job) {
  out.text(job.jobId);
  out.text(job.commandId);
  out.optionalText(job.browserIntentId);
  out.text(job.url);
  out.text(job.outputPath);
  out.text(job.state);
  out.i64(job.revision);
  out.i32(job.priority);
  out.u64(job.downloadedBytes);
  out.u64(job.totalBytes);
  // Error texts can carry bytes from outside, such as system messages, so they are cleaned before
  // they are written.
  out.optionalText(job.errorMessage ? std::optional<std::string>(toValidUtf8(*job.errorMessage)) : std::nullopt);
  out.i64(job.createdAtMs);
  out.i64(job.updatedAtMs);
}

void writeSnapshot(wire::Writer& out, const DaemonSnapshot& snapshot) {
  // Each list is preceded by its element count, which tells the decoder where the jobs end and the
  // events begin.
  out.u32(static_cast<std::uint32_t>(snapshot.jobs.size()));
  for (const auto& job : snapshot.jobs) writeJob(out, job);
  out.u32(static_cast<std::uint32_t>(snapshot.events.size()));
  for (const auto& event : snapshot.events) {
    out.i64(event.sequence);
    out.text(event.jobId);
    out.text(event.kind);
    out.i64(event.atMs);
    out.u64(event.downloadedBytes);
    out.u64(event.totalBytes);
  }
  out.i64(snapshot.latestSequence);
  out.boolean(snapshot.eventsTruncated);
}

// Serves the engine commands that take just a transfer id; the member pointer selects which one
// runs.
void transferCommand(wire::Reader& in, const Reply& reply, Error (TransferEngine::*command)(const std::string&)) {
  const std::string id = in.text();
  expectEnd(in);
  reply.outcome((TransferEngine::instance().*command)(id));
}

void downloadStart(wire::Reader& in, const Reply& reply, bool withHeaders) {
  TransferRequest request;
  // Arguments are read one statement at a time because the reader advances with each read. Moving
  // these reads into a single function call's argument list would leave their order unspecified.
  request.id = in.text();
  request.url = in.text();
  request.outputPath = in.text();
  // Absent options fall back to offset 0, speed limit 0 and one segment.
  request.resumeOffset = in.optionalU64().value_or(0);
  request.speedLimit = in.optionalU64().value_or(0);
  request.segments = in.optionalU32().value_or(1);
  request.userAgent = in.optionalText().value_or(std::string());
  request.proxyUrl = in.optionalText().value_or(std::string());
  std::optional<std::string> headersJson, cookieHeader, method, bodyBase64;
  // The plain start call ends after the proxy, so these four may be read only for the variant that
  // sends them; otherwise expectEnd() and the reads would disagree with the contract.
  if (withHeaders) {
    headersJson = in.optionalText();
    cookieHeader = in.optionalText();
    method = in.optionalText();
    bodyBase64 = in.optionalText();
  }
  expectEnd(in);

  if (headersJson && !headersJson->empty()) {
    if (Error error = parseHeadersJson(*headersJson, request.headers, request.cookies)) return reply.error(*error);
  }
  // Cookies from the headers JSON and from this header go into the same collection, the JSON ones
  // first.
  if (cookieHeader) parseCookieHeader(*cookieHeader, request.cookies);
  if (method && !method->empty()) {
    request.method = *method;
    // The lambda takes an unsigned char because toupper() is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  if (bodyBase64) {
    std::string body;
    if (Error error = decodeBase64(*bodyBase64, body)) return reply.error(*error);
    request.body = std::move(body);
    // Runs after the method was handled, so a given method wins: "put" with a body stays "PUT",
    // while a body without a method is sent as "POST".
    if (request.method.empty()) request.method = "POST";
  }
  reply.outcome(TransferEngine::instance().start(std::move(request)));
}

void downloadGetProgress(wire::Reader& in, const Reply& reply) {
  const std::string id = in.text();
  expectEnd(in);
  const std::optional<TransferStatus> status = TransferEngine::instance().status(id);
  if (!status) return reply.error("download not found: " + id);
  wire::Writer out;
  out.text(status->id);
  out.u64(status->downloadedBytes);
  out.u64(status->totalBytes);
  out.text(toValidUtf8(status->statusText()));
  reply.success(out);
}

void daemonCommand(wire::Reader& in, const Reply& reply, DaemonCommand command) {
  in.optionalText();  // the daemon scope, reserved
  const std::string commandId = in.text();
  const std::string jobId = in.text();
  const std::int64_t revision = in.i64();
  // Only the priority command has this argument. For the others 0 is passed on, and the daemon
  // does not look at it.
  const std::uint32_t priority = command == DaemonCommand::setPriority ? in.u32() : 0;
  expectEnd(in);
  DaemonCommandResult result;
  if (Error error = DownloadDaemon::instance().command(command, commandId, jobId, revision, priority, result)) {
    return reply.error(*error);
  }
  wire::Writer out;
  out.text(result.commandId);
  out.text(result.jobId);
  out.text(result.state);
  out.i64(result.revision);
  out.boolean(result.changed);
  reply.success(out);
}

void daemonCreateJob(wire::Reader& in, const Reply& reply) {
  in.optionalText();  // the daemon scope, reserved
  const std::string commandId = in.text();
  const std::optional<std::string> intent = in.optionalText();
  const std::string url = in.text();
  const std::string outputPath = in.text();
  expectEnd(in);
  DaemonCreateResult result;
  if (Error error = DownloadDaemon::instance().createJob(commandId, intent, url, outputPath, result)) {
    return reply.error(*error);
  }
  wire::Writer out;
  writeJob(out, result.job);
  out.boolean(result.created);
  reply.success(out);
}

void daemonWatchSnapshot(wire::Reader& in, const Reply& reply) {
  in.optionalText();  // the daemon scope, reserved
  const std::int64_t afterSequence = in.i64();
  const std::uint32_t waitMs = in.u32();
  expectEnd(in);
  // The callback may run on the daemon's thread long after dispatchCall() has returned, so it
  // captures the reply by value. It also catches its own exceptions: the handlers in
  // dispatchCall() do not cover that thread, and an exception leaving a thread's function ends the
  // process.
  DownloadDaemon::instance().watch(afterSequence, waitMs, [reply](const DaemonSnapshot& snapshot) {
    try {
      wire::Writer out;
      writeSnapshot(out, snapshot);
      reply.success(out);
    } catch (const std::exception& error) {
      reply.panic(error.what());
    }
  });
}

void initTelemetry(wire::Reader& in, const Reply& reply) {
  in.optionalText();  // a reporting address; reports stay on disk here
  const std::string release = in.text();
  const std::string folder = in.text();
  expectEnd(in);
  // This call has no error record: a failure travels as a panic text.
  if (Error error = CrashCapture::initialize(release, folder)) return reply.panic(*error);
  reply.success();
}

// Called once per line of yt-dlp output: no copies beyond the reply itself.
void ytdlpParseProgress(wire::Reader& in, const Reply& reply) {
  const std::string_view line = in.textView();
  expectEnd(in);
  const std::optional<YtDlpProgress> progress = parseYtDlpProgressLine(line);
  wire::Writer out;
  // The action byte is written first because message() posts this buffer unchanged.
  out.u8(static_cast<std::uint8_t>(wire::Action::success));
  // A line that holds no progress is still a success: the flag is false and no fields follow.
  out.boolean(progress.has_value());
  if (progress) {
    out.f64(progress->progress);
    out.optionalU64(progress->downloadedBytes);
    out.optionalU64(progress->totalBytes);
    out.optionalF64(progress->speed);
    out.optionalU64(progress->etaSeconds);
    out.text(progress->status);
  }
  reply.message(out);
}

// Runs on the caller's thread and lets exceptions through to dispatchCall(). Each case has to
// consume exactly its own arguments before it acts.
void handle(std::int32_t functionId, wire::Reader& in, const Reply& reply) {
  switch (functionId) {
    case NATIVE_CORE_DOWNLOAD_CANCEL:
      return transferCommand(in, reply, &TransferEngine::cancel);
    case NATIVE_CORE_DOWNLOAD_CLEANUP:
      return transferCommand(in, reply, &TransferEngine::cleanup);
    case NATIVE_CORE_DOWNLOAD_PAUSE:
      return transferCommand(in, reply, &TransferEngine::pause);
    case NATIVE_CORE_DOWNLOAD_RESUME:
      return transferCommand(in, reply, &TransferEngine::resume);
    case NATIVE_CORE_DOWNLOAD_GET_PROGRESS:
      return downloadGetProgress(in, reply);
    case NATIVE_CORE_DOWNLOAD_MANAGER_INIT: {
      const std::uint32_t maxConcurrent = in.u32();
      expectEnd(in);
      return reply.outcome(TransferEngine::instance().initialize(maxConcurrent));
    }
    case NATIVE_CORE_DOWNLOAD_START:
      return downloadStart(in, reply, false);
    case NATIVE_CORE_DOWNLOAD_START_WITH_HEADERS:
      return downloadStart(in, reply, true);
    case NATIVE_CORE_DAEMON_CANCEL_JOB:
      return daemonCommand(in, reply, DaemonCommand::cancel);
    case NATIVE_CORE_DAEMON_PAUSE_JOB:
      return daemonCommand(in, reply, DaemonCommand::pause);
    case NATIVE_CORE_DAEMON_REMOVE_JOB:
      return daemonCommand(in, reply, DaemonCommand::remove);
    case NATIVE_CORE_DAEMON_RESUME_JOB:
      return daemonCommand(in, reply, DaemonCommand::resume);
    case NATIVE_CORE_DAEMON_RETRY_JOB:
      return daemonCommand(in, reply, DaemonCommand::retry);
    case NATIVE_CORE_DAEMON_SET_PRIORITY:
      return daemonCommand(in, reply, DaemonCommand::setPriority);
    case NATIVE_CORE_DAEMON_CREATE_JOB:
      return daemonCreateJob(in, reply);
    case NATIVE_CORE_DAEMON_WATCH_SNAPSHOT:
      return daemonWatchSnapshot(in, reply);
    case NATIVE_CORE_INIT_TELEMETRY:
      return initTelemetry(in, reply);
    case NATIVE_CORE_BRIDGE_ABI: {
      expectEnd(in);
      wire::Writer out;
      out.text(bridgeAbiDigest());
      return reply.success(out);
    }
    case NATIVE_CORE_YOUTUBE_COMMAND_ATTEMPT:
      // Both texts are read and dropped so that a well-formed call gets the "unsupported" error,
      // and not the panic for malformed arguments.
      in.text();
      in.text();
      expectEnd(in);
      return reply.error("unsupported: the native YouTube engine is not available on this platform");
    case NATIVE_CORE_YTDLP_PARSE_PROGRESS:
      return ytdlpParseProgress(in, reply);
    default:
      return reply.panic("unknown function id " + std::to_string(functionId));
  }
}

}  // namespace

void setPostFunction(native_core_post_fn post) { postFunction.store(post); }

// Valid text is returned unchanged. Otherwise each bad byte becomes one '?', so the result is
// never longer than the input and the reserved size is enough.
std::string toValidUtf8(std::string_view text) {
  if (wire::isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte 0x82.
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
    if (length > 0 && i + length <= text.size() && wire::isValidUtf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.push_back('?');
      // Skips one byte and not the whole claimed length, so valid text after a broken lead
      // survives: C3 28 becomes "?(".
      ++i;
    }
  }
  return out;
}

void dispatchCall(std::int32_t functionId, std::int64_t port, const std::uint8_t* arguments, std::size_t length) {
  const Reply reply(port);
  try {
    // A null argument pointer is read as an empty argument list, whatever length came with it.
    wire::Reader in(arguments, arguments == nullptr ? 0 : length);
    handle(functionId, in, reply);
  } catch (const MalformedArguments&) {
    reply.panic("malformed arguments for function id " + std::to_string(functionId));
  } catch (const std::bad_alloc&) {
    // This handler must stay before the one for std::exception, the base class of bad_alloc, or it
    // would never be reached. Like malformed arguments, this failure is answered without a panic
    // report.
    reply.panic("out of memory");
  } catch (const std::exception& error) {
    const std::string message = std::string("function id ") + std::to_string(functionId) + " failed: " + error.what();
    CrashCapture::reportPanic(message);
    reply.panic(message);
  } catch (...) {
    const std::string message = "function id " + std::to_string(functionId) + " failed";
    CrashCapture::reportPanic(message);
    reply.panic(message);
  }
}

}  // namespace app::native
