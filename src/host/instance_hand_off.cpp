/*
 * Sorts a launch's arguments, packs them as length-prefixed JSON and sends them over a Unix socket
 * to a copy that is already running, with nothing but system calls and the JSON library.
 * handOffBeforeLoading drives the steps in order: classify, find the socket, encode, send. Its
 * false result means the launch goes on to start the application. The functions share no state.
 * The argument tests, folder checks and message layout have counterparts on the Qt side, so a
 * change here has to be made there as well.
 */
#include "host/instance_hand_off.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace app::host {
namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return text.size() >= length && ::strncasecmp(text.c_str(), prefix, length) == 0;
}

bool isLinkOfScheme(const std::string& argument, const std::string& scheme) {
  // The colon must follow the scheme directly: for the scheme "app", "APP:x" matches and "apple:x"
  // does not. The size test comes first so that the index after the scheme lies inside the text.
  return argument.size() > scheme.size() && ::strncasecmp(argument.c_str(), scheme.c_str(), scheme.size()) == 0 &&
         argument[scheme.size()] == ':';
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as an order to wait forever. A passed
// deadline gives 0, which makes poll look once and return.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the events on a non-blocking socket until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // The time left is worked out again on each pass, so interrupting signals cannot stretch the
    // wait past the deadline.
    const int ready = ::poll(&entry, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or an error counts as ready too: the caller's next send or recv then meets it and
    // ends the loop, instead of waiting out the deadline.
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// The kernel supplies the user id, not the peer's own data. A failed query counts as another user.
bool peerIsThisUser(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

}  // namespace

PlainLaunch classifyLaunchArguments(const std::vector<std::string>& arguments, const std::string& urlScheme) {
  PlainLaunch launch;
  // Links and download texts share one limit: 200 links leave room for 56 texts.
  const auto room = [&launch] {
    return static_cast<std::ptrdiff_t>(launch.uris.size() + launch.downloadTexts.size()) < kMaxLaunchLinks;
  };
  const auto fits = [](const std::string& text) { return static_cast<std::ptrdiff_t>(text.size()) <= kMaxLaunchArgumentBytes; };
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--download") {
      if (index + 1 >= arguments.size()) break;
      // The text after the flag is used up whatever it says: "--download --settings" stores the
      // text "--settings" and does not open the settings. It is skipped in the same way when it is
      // too long or there is no room.
      const std::string& text = arguments[++index];
      if (fits(text) && room()) launch.downloadTexts.push_back(text);
    } else if (argument == "--download-selection") {
      // The flags are tested before the size and room checks, so they still work after the lists
      // are full.
      launch.downloadSelection = true;
    } else if (argument == "--settings") {
      launch.openSettings = true;
    } else if (!fits(argument) || !room()) {
      continue;
    } else if (isLinkOfScheme(argument, urlScheme)) {
      launch.uris.push_back(argument);
    } else if (startsWithNoCase(argument, "http://") || startsWithNoCase(argument, "https://")) {
      launch.downloadTexts.push_back(argument);
    }
  }
  return launch;
}

std::optional<std::string> encodeHandOffMessage(const std::vector<std::string>& uris,
                                                const std::vector<std::string>& downloadTexts, bool show,
                                                bool openSettings) {
  nlohmann::json object = nlohmann::json::object();
  // decodeHandOff looks these keys up by the same words and takes a missing one as empty or unset,
  // so a key renamed on one side only would lose its content without an error.
  object["uris"] = uris;
  object["download"] = downloadTexts;
  object["show"] = show;
  object["settings"] = openSettings;
  std::string payload;
  try {
    // Invalid UTF-8 from the command line becomes U+FFFD instead of failing the launch.
    payload = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The limit is for the JSON alone, without the four length bytes; the receiver compares the
  // length field in the same way.
  if (static_cast<std::ptrdiff_t>(payload.size()) > kMaxHandOffBytes) return std::nullopt;
  const auto length = static_cast<uint32_t>(payload.size());
  std::string message(4, '\0');
  // Highest byte first: a length of 300 is 0x012C and goes out as 00 00 01 2C.
  for (int byte = 0; byte < 4; ++byte) message[byte] = static_cast<char>((length >> (24 - 8 * byte)) & 0xff);
  return message + payload;
}

bool ensurePrivateFolder(const std::string& path) {
  // An existing folder is no failure yet; it has to pass the same checks as a new one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat does not follow links, so a link to a suitable folder fails the directory test below.
  if (::lstat(path.c_str(), &info) != 0) return false;
  // Any group or other permission bit refuses the folder: 0700 passes, 0750 does not. The mode of
  // an existing folder is left as it is.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<std::string> instanceSocketPath(const std::string& instanceName) {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder itself must be this user's and closed; a subfolder keeps ours apart.
  if (runtime != nullptr && runtime[0] == '/' && ensurePrivateFolder(runtime)) {
    folder = std::string(runtime) + "/" + instanceName;
    // An empty name sends the search on to the temporary folder.
    if (!ensurePrivateFolder(folder)) folder.clear();
  }
  if (folder.empty()) {
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    // The temporary folder is usually shared, so the user id keeps the names of different users
    // apart.
    folder = base + "/" + instanceName + "-" + std::to_string(::getuid());
    if (!ensurePrivateFolder(folder)) return std::nullopt;
  }
  std::string path = folder + "/instance.sock";
  // The address field must also hold the terminating zero, so a path that fills it exactly is
  // already too long.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

bool handOffToRunningCopy(const std::string& socketPath, const std::string& message) {
  // Sending and waiting for the answer share this one deadline: if sending takes 1500 ms, 500 ms
  // are left for the answer.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHandOffWaitMs);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  // The copy leaves out the terminating zero; the zeroed address provides it.
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int connected = 0;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    ::close(fd);
    return false;
  }
  // Stays true when the wait for the answer merely runs out. An unfinished send or a hang-up
  // before the answer turns it false.
  bool taken = true;
  // The folder is private; a listener of another user in it would still get nothing.
  if (peerIsThisUser(fd)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    while (sent < message.size() && waitFor(fd, POLLOUT, deadline)) {
      // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and end this process; with
      // it, send just fails. It may also take only a part, so the loop goes on from the count
      // sent.
      const ssize_t written = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (written <= 0) break;
      sent += static_cast<size_t>(written);
    }
    // The running copy acknowledges once it has taken the links; a silent one is not waited for
    // long and still counts as taking them (it is busy). One that hangs up without its answer is
    // ending: its listener outlived its quit for a moment, and this launch is left to go on.
    char ack = 0;
    while (sent == message.size() && waitFor(fd, POLLIN, deadline)) {
      const ssize_t got = ::recv(fd, &ack, 1, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means the peer closed in order, a negative result that the connection broke; neither
      // is an answer. The value of a byte that does arrive is not looked at.
      if (got <= 0) taken = false;
      break;
    }
    if (sent != message.size()) taken = false;
  }
  ::close(fd);
  return taken;
}

bool handOffBeforeLoading(int argc, char** argv, const char* brandWord) {
  const char* allow = std::getenv(kAllowMultipleInstancesVariable);
  if (allow != nullptr && std::strcmp(allow, "1") == 0) return false;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The brand word serves twice: as the link scheme here and as the instance name in the socket
  // path below.
  const PlainLaunch launch = classifyLaunchArguments(arguments, brandWord);
  // The selection is read through the display, which needs the application.
  if (launch.downloadSelection) return false;
  const std::optional<std::string> socket = instanceSocketPath(brandWord);
  if (!socket) return false;
  std::optional<std::string> message = encodeHandOffMessage(launch.uris, launch.downloadTexts, true, launch.openSettings);
  // Too much to carry: the show request alone still reaches the running copy.
  if (!message) message = encodeHandOffMessage({}, {}, true, launch.openSettings);
  return message && handOffToRunningCopy(*socket, *message);
}

}  // namespace app::host
