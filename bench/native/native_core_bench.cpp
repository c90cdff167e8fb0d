// The native core measured through its C interface (the way the bridge reaches it):
// - the yt-dlp progress-line parser in lines per second (goal: above 1,000,000);
// - the transfer engine against `curl -o` on loopback for a large file (goal: at least 0.95 of
//   curl's rate). The argument is the file size in MiB; a quick run picks the small size, e.g.
//   --benchmark_filter=/64/, the goal is measured with /1024/.

#include "bridge/native_bridge.h"
#include "native/native_core.h"
#include "native/wire_codec.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using app::native::wire::Reader;
using app::native::wire::Writer;

constexpr std::int64_t kTransferMiB = 1024 * 1024;

// ---- the library, called directly ---------------------------------------------------------------

std::mutex replyMutex;
std::string lastReply;

void keepReply(int64_t, const uint8_t* message, size_t length) {
  const std::lock_guard lock(replyMutex);
  lastReply.assign(reinterpret_cast<const char*>(message), length);
}

struct Library {
  native_core_dispatch_fn dispatch = nullptr;
};

const Library& library() {
  static const Library loaded = [] {
    Library result;
    void* handle = ::dlopen(QFile::encodeName(app::bridge::NativeBridge::defaultLibraryPath()).constData(),
                            RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return result;
    const auto registerPost = reinterpret_cast<native_core_register_post_fn>(::dlsym(handle, "native_core_register_post"));
    result.dispatch = reinterpret_cast<native_core_dispatch_fn>(::dlsym(handle, "native_core_dispatch"));
    if (registerPost == nullptr) return Library{};
    registerPost(&keepReply);
    return result;
  }();
  return loaded;
}

// Calls that reply before dispatch returns (all but the daemon's watch): the reply message.
std::string call(std::int32_t function, const std::string& arguments) {
  library().dispatch(function, 0, reinterpret_cast<const uint8_t*>(arguments.data()), arguments.size());
  const std::lock_guard lock(replyMutex);
  return lastReply;
}

// ---- progress lines -----------------------------------------------------------------------------

void BM_ParseProgressLines(benchmark::State& state) {
  if (library().dispatch == nullptr) return state.SkipWithError("native core library not found");
  // What a download prints: mostly progress, some other lines.
  const char* lines[] = {
      "[progress] downloading 1048576 10485760 NA 2621440.5 4 NA NA",
      "[download]  45.3% of ~ 100.00MiB at    2.50MiB/s ETA 00:35 (frag 3/40)",
      "[progress] downloading 2097152 NA 10485760.0 NA NA 3 12",
      "[download] 100% of   10.00MiB in 00:00:04 at 2.50MiB/s",
      "[youtube] dQw4w9WgXcQ: Downloading webpage",
      "[Merger] Merging formats into \"clip.mkv\"",
      "[download] Destination: clip.f137.mp4",
      "[progress] finished 10485760 10485760 NA NA NA NA NA",
  };
  std::vector<std::string> encoded;
  for (const char* line : lines) {
    Writer writer;
    writer.text(line);
    encoded.push_back(writer.take());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& arguments = encoded[next];
    next = next + 1 == encoded.size() ? 0 : next + 1;
    library().dispatch(NATIVE_CORE_YTDLP_PARSE_PROGRESS, 0, reinterpret_cast<const uint8_t*>(arguments.data()),
                       arguments.size());
  }
  benchmark::DoNotOptimize(lastReply);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseProgressLines);

// ---- loopback transfers -------------------------------------------------------------------------

// A minimal HTTP/1.1 file server on 127.0.0.1: one thread per connection, the body by sendfile(2),
// so the server is never what limits the rate.
class FileServer {
 public:
  explicit FileServer(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~FileServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      std::thread([this, client] { serve(client); }).detach();
    }
  }

  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return (void)::close(client);
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const int file = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0) return (void)::close(client);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
    if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      off_t offset = 0;
      while (offset < info.st_size) {
        if (::sendfile(client, file, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0) break;
      }
    }
    ::close(file);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  std::string path_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One served file per size for the whole run, removed at exit.
struct Served {
  std::string source;
  std::unique_ptr<FileServer> server;
  ~Served() { ::unlink(source.c_str()); }
};

Served* servedFile(std::int64_t mebibytes) {
  static std::map<std::int64_t, std::unique_ptr<Served>> files;
  auto& slot = files[mebibytes];
  if (slot) return slot.get();
  auto served = std::make_unique<Served>();
  served->source = QDir::temp().filePath(QStringLiteral("app-bench-serve-%1-%2.bin").arg(::getpid()).arg(mebibytes)).toStdString();
  const int fd = ::open(served->source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::vector<char> chunk(kTransferMiB);
  std::uint64_t value = 0x9e3779b97f4a7c15ULL;
  for (std::int64_t i = 0; i < mebibytes; ++i) {
    for (std::size_t at = 0; at + 8 <= chunk.size(); at += 8) {
      value ^= value << 13;
      value ^= value >> 7;
      value ^= value << 17;
      std::memcpy(chunk.data() + at, &value, 8);
    }
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      ::close(fd);
      return nullptr;
    }
  }
  // Written back before anything is measured, so neither side pays for it.
  ::fsync(fd);
  ::close(fd);
  served->server = std::make_unique<FileServer>(served->source);
  if (served->server->port() == 0) return nullptr;
  slot = std::move(served);
  return slot.get();
}

std::string outputPath(const char* what) {
  return QDir::temp().filePath(QStringLiteral("app-bench-%1-%2.bin").arg(QLatin1String(what)).arg(::getpid())).toStdString();
}

std::string urlOf(const Served& served) {
  return "http://127.0.0.1:" + std::to_string(served.server->port()) + "/file.bin";
}

void countTransferredBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * kTransferMiB);
}

void BM_NativeTransfer(benchmark::State& state) {
  if (library().dispatch == nullptr) return state.SkipWithError("native core library not found");
  Served* served = servedFile(state.range(0));
  if (served == nullptr) return state.SkipWithError("cannot serve the benchmark file");
  Writer init;
  init.u32(10);
  call(NATIVE_CORE_DOWNLOAD_MANAGER_INIT, init.take());  // "already initialized" is fine
  const std::string output = outputPath("native");
  int run = 0;
  for (auto _ : state) {
    Writer start;
    const std::string id = "bench-" + std::to_string(++run);
    start.text(id);
    start.text(urlOf(*served));
    start.text(output);
    for (int i = 0; i < 5; ++i) start.boolean(false);  // offset, limit, segments, agent, proxy
    if (call(NATIVE_CORE_DOWNLOAD_START, start.take()).front() != 0) return state.SkipWithError("start refused");
    Writer poll;
    poll.text(id);
    const std::string pollArguments = poll.take();
    std::string status;
    while (true) {
      const std::string reply = call(NATIVE_CORE_DOWNLOAD_GET_PROGRESS, pollArguments);
      Reader reader(reply.data() + 1, reply.size() - 1);
      reader.text();
      reader.u64();
      reader.u64();
      status = reader.text();
      if (reply.front() != 0 || (status != "downloading" && status != "pending")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Writer cleanup;
    cleanup.text(id);
    call(NATIVE_CORE_DOWNLOAD_CLEANUP, cleanup.take());
    if (status != "completed") return state.SkipWithError(("transfer ended " + status).c_str());
  }
  ::unlink(output.c_str());
  countTransferredBytes(state);
}

void BM_CurlCommand(benchmark::State& state) {
  Served* served = servedFile(state.range(0));
  if (served == nullptr) return state.SkipWithError("cannot serve the benchmark file");
  const std::string output = outputPath("curl");
  const std::string url = urlOf(*served);
  for (auto _ : state) {
    std::vector<std::string> words = {"curl", "-s", "-o", output, url};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    if (::posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(child, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return state.SkipWithError("curl failed");
    }
  }
  ::unlink(output.c_str());
  countTransferredBytes(state);
}

BENCHMARK(BM_NativeTransfer)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommand)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
