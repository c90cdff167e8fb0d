// A loopback file server for the download benches: serves one folder, answering byte ranges by
// seeking in the file, so that a range costs what it sends and not a read of the whole file (a
// static mount reads the whole file per range, which hides the cost of a client's own work).
// Usage: range_server FOLDER PORT. It ends with its parent.

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string contentTypeOf(const std::string& path) {
  const auto endsWith = [&path](const char* suffix) {
    const std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (endsWith(".mp4") || endsWith(".m4s")) return "video/mp4";
  if (endsWith(".m3u8")) return "application/vnd.apple.mpegurl";
  if (endsWith(".mpd")) return "application/dash+xml";
  if (endsWith(".ts")) return "video/mp2t";
  if (endsWith(".html")) return "text/html";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER PORT\n", argv[0]);
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const std::string folder = argv[1];
  const int port = std::atoi(argv[2]);
  httplib::Server server;
  server.Get(R"(/(.*))", [&folder](const httplib::Request& request, httplib::Response& response) {
    const std::string relative = request.matches[1];
    if (relative.find("..") != std::string::npos) {
      response.status = 404;
      return;
    }
    const std::string path = folder + "/" + relative;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      response.status = 404;
      return;
    }
    const long long size = info.st_size;
    auto file = std::shared_ptr<int>(new int(fd), [](int* open) {
      ::close(*open);
      delete open;
    });
    // The library answers a Range request itself (206, Content-Range) and asks the provider only
    // for the bytes of the range, at their offsets in the file.
    response.set_content_provider(
        static_cast<std::size_t>(size), contentTypeOf(path),
        [file, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static constexpr long long kChunk = 256 * 1024;
          const long long want = std::min({kChunk, static_cast<long long>(length), size - static_cast<long long>(offset)});
          if (want <= 0) return false;
          std::string buffer(static_cast<std::size_t>(want), '\0');
          const ssize_t read = ::pread(*file, buffer.data(), buffer.size(), static_cast<off_t>(offset));
          if (read <= 0) return false;
          return sink.write(buffer.data(), static_cast<std::size_t>(read));
        });
  });
  return server.listen("127.0.0.1", port) ? 0 : 1;
}
