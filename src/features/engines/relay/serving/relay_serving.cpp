// The relay's HTTP server, built as a module of its own (relay_serving.h says why).

#include "features/engines/relay/relay_serving.h"

#include "features/engines/public/relay/adaptive_request_relay.h"

#include "features/engines/public/relay/relay_error.h"
#include "features/engines/relay/relay_text.h"
#include "features/engines/relay/serving/relay_peer.h"
#include "features/engines/relay/serving/relay_upstream.h"
#include "features/engines/public/relay/relay_url.h"

#include <httplib.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <unordered_map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace app::engines::relay {
namespace {

// Counts both kinds of route together; a route is dropped only at close, so this bounds the whole
// life of the relay.
constexpr std::size_t kMaxRoutes = 8192;
constexpr std::size_t kSignatureBytes = 4096;
// Request 0 is the POST itself, so at most six requests go out.
constexpr int kMaxOneShotRedirects = 5;

// The encoded length counts a terminating zero, hence the final resize to the text's real length.
// 32 bytes give 43 characters.
std::string randomBase64Url(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string text(sodium_base64_encoded_len(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The loop runs at least once so that 0 gives "0"; 37 gives "11". The value must not be negative,
// as the remainder indexes the digits.
std::string base36(std::int64_t value) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value > 0);
  return out;
}

// The bytes are overwritten before the storage is released, since clear() alone would leave them
// readable in the heap.
void wipe(std::vector<unsigned char>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
}

// The name only shows the player a fitting extension: for a plain route, handle looks at the
// token, kind and id and ignores this last segment. Without a hint, "/v/Seg.TS" gives "media.ts".
std::string routeFileName(const RelayUrl& url, std::optional<AdaptiveManifestHint> hint) {
  if (hint == AdaptiveManifestHint::hls) return "media.m3u8";
  if (hint == AdaptiveManifestHint::dash) return "media.mpd";
  if (hint == AdaptiveManifestHint::f4m) return "media.f4m";
  const std::string segment = url.path.substr(url.path.rfind('/') == std::string::npos ? 0 : url.path.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string::npos) return "media";
  const std::string extension = segment.substr(dot + 1);
  // Only short alphanumeric extensions are taken over, so the name never needs escaping in the
  // local URL.
  const bool alnum = !extension.empty() && extension.size() <= 8 &&
                     std::all_of(extension.begin(), extension.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  return alnum ? "media." + lowerAscii(extension) : "media";
}

// Starts behind the leading slash. "/t/p/id/" gives "t", "p", "id" and a last empty segment, which
// handle relies on to see a request for the directory itself.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Decodes only the escaped dot, in either case, so "%2e." counts as "..". The decoded copy serves
// the comparison alone; the segment is forwarded as it came.
bool isDotSegment(const std::string& segment, const char* dots) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment.compare(i + 1, 2, "2e") == 0) {
      decoded += '.', i += 2;
    } else if (segment[i] == '%' && i + 2 < segment.size() && segment.compare(i + 1, 2, "2E") == 0) {
      decoded += '.', i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded == dots;
}

// A rewritten manifest no longer fits the origin's validators, ranges, encoding or cache rules, so
// manifest mode passes just two headers and forbids storing. Content-length is in neither list:
// the body's framing is chosen by the caller. Repeated values are all kept.
void copyHeaders(const UpstreamHead& head, httplib::Response& response, bool manifestMode) {
  static const std::vector<std::string> media = {"accept-ranges", "cache-control", "content-disposition",
                                                 "content-range", "content-encoding", "content-type",
                                                 "etag", "expires", "last-modified"};
  static const std::vector<std::string> manifest = {"content-disposition", "expires"};
  for (const auto& name : manifestMode ? manifest : media)
    for (const auto& value : head.values(name)) response.headers.emplace(name, value);
  if (manifestMode) {
    response.headers.emplace("cache-control", "no-store");
    response.headers.emplace("pragma", "no-cache");
  }
}

// The origin's body length, when it states one plainly.
std::optional<std::uint64_t> contentLength(const UpstreamHead& head) {
  // Repeated, signed, padded or non-numeric values count as no length, and the caller then falls
  // back to chunked framing.
  const std::vector<std::string> values = head.values("content-length");
  if (values.size() != 1 || values[0].empty()) return std::nullopt;
  std::uint64_t length = 0;
  const char* end = values[0].data() + values[0].size();
  const auto [at, error] = std::from_chars(values[0].data(), end, length);
  if (error != std::errc() || at != end) return std::nullopt;
  return length;
}

// 304 is not among these, so the answer to a conditional request is treated as an ordinary one.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Holds the origin's bytes before rewriting, with the URL that finally answered after redirects;
// relative references in the manifest resolve against that one.
struct CachedOneShotManifest {
  RelayUrl url;
  AdaptiveManifestHint hint;
  std::string bytes;
  RelayHeaders headers;
};

// A whole text answer. The server library would cut a body to a requested range itself, so a
// request with a range gets the text as a stream instead: a manifest is always served whole.
void sendText(const httplib::Request& request, httplib::Response& response, std::string text, const char* type) {
  if (!request.has_header("range")) return response.set_content(std::move(text), type);
  // The provider runs after this function has returned, so it must own the text.
  auto shared = std::make_shared<std::string>(std::move(text));
  response.set_chunked_content_provider(type, [shared](std::size_t, httplib::DataSink& sink) {
    if (!shared->empty() && !sink.write(shared->data(), shared->size())) return false;
    sink.done();
    return true;
  });
}

// Routes, the one-shot POST and closing each have their own mutex. The server's worker threads run
// handle, which finds a route and hands it to proxy, while localize and localPrefix add routes
// from whichever thread calls them. The token, scopes, cookies and one-shot URL are set before the
// serving thread starts and are not changed afterwards, which is why they are read without a lock.
class HttpRelayServing final : public RelayServing {
public:
  struct Route {
    RelayUrl url;
    std::optional<AdaptiveManifestHint> hint;
    // For a prefix route, the rest of the request path is resolved against the URL; otherwise the
    // URL is fetched as it is.
    bool isPrefix = false;
  };

  httplib::Server server;
  std::unique_ptr<RelayUpstream> upstream;
  std::thread serving;
  int boundPort = 0;
  // First path segment of each local URL; a request without it gets a 404.
  std::string token;
  HeaderScopes scopes;
  std::vector<RelayCookie> cookies;

  std::mutex routesMutex;
  // Hashed: the keys of a long signed playlist share long prefixes, which an ordered map compares
  // again at every level.
  std::unordered_map<std::string, Route> routes;
  // Maps hint and URL to an id already given out, so a playlist that is reloaded gets the same
  // local URLs and does not use up the route limit.
  std::unordered_map<std::string, std::string> routeIds;
  // Kept apart from routeIds, so one URL can be both a prefix and a single resource.
  std::unordered_map<std::string, std::string> prefixRouteIds;
  std::int64_t routeCounter = 0;
  // Secure random bytes for route ids, drawn in bulk: one system call per id would dominate a
  // playlist of thousands of segments. Guarded by the route table lock.
  std::array<unsigned char, 9 * 512> randomPool{};
  // The unused bytes lie at the end of the pool: the next id starts at pool size minus this
  // number.
  std::size_t randomLeft = 0;

  std::mutex oneShotMutex;
  std::optional<std::string> oneShotUrl;
  std::optional<AdaptiveManifestHint> oneShotHint;
  std::vector<unsigned char> oneShotBody;
  // Tells an empty body that may still be sent from one that has been wiped.
  bool oneShotHeld = false;
  // Set by the first request that needs the manifest. It keeps the result, or the failure, for all
  // later ones.
  std::optional<std::shared_future<std::shared_ptr<const CachedOneShotManifest>>> oneShotManifest;

  std::mutex closeMutex;
  bool closed = false;

  // Holds the route table lock: lookup and creation are one step.
  std::string newRouteId() {
    // Checked before any random bytes are spent; the caller has stored nothing yet, so a throw
    // leaves the tables unchanged.
    if (routes.size() >= kMaxRoutes) throw RelayError("adaptive_relay_route_limit");
    if (randomLeft < 9) {
      randombytes_buf(randomPool.data(), randomPool.size());
      randomLeft = randomPool.size();
    }
    // After a refill, the first id takes bytes 0 to 8 and the next one 9 to 17; the pool of 4608
    // bytes lasts for 512 ids.
    unsigned char* raw = randomPool.data() + (randomPool.size() - randomLeft);
    std::string text(sodium_base64_encoded_len(9, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), raw, 9, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // A byte used for an id is never used again.
    sodium_memzero(raw, 9);
    randomLeft -= 9;
    text.resize(std::strlen(text.c_str()));
    // The counter alone makes ids distinct, and the random part makes them hard to guess. The 37th
    // id is "11_" followed by 12 characters.
    return base36(++routeCounter) + "_" + text;
  }

  std::string localBase() const { return "http://127.0.0.1:" + std::to_string(boundPort) + "/" + token + "/"; }

  std::string localize(const RelayUrl& raw, std::optional<AdaptiveManifestHint> hint) override {
    const RelayUrl url = requireRemote(raw);
    // The hint belongs to the key because handle takes it from the route: the same URL with
    // another hint needs a route of its own.
    const std::string key = std::string(hint ? manifestHintName(*hint) : "") + "\n" + url.normalized();
    const std::lock_guard lock(routesMutex);
    std::string id;
    if (const auto it = routeIds.find(key); it != routeIds.end()) {
      id = it->second;
    } else {
      id = newRouteId();
      // The "r/" and "p/" prefixes keep both kinds apart in one table, and they are also the path
      // segments handle joins to look a route up.
      routes.emplace("r/" + id, Route{url, hint, false});
      routeIds.emplace(key, id);
    }
    return localBase() + "r/" + id + "/" + routeFileName(url, hint);
  }

  // The result ends in a slash, so a player can append relative paths to it, which handle then
  // resolves against the route's URL.
  std::string localPrefix(const RelayUrl& raw) override {
    const RelayUrl url = requireRemote(raw);
    const std::string key = url.normalized();
    const std::lock_guard lock(routesMutex);
    std::string id;
    if (const auto it = prefixRouteIds.find(key); it != prefixRouteIds.end()) {
      id = it->second;
    } else {
      id = newRouteId();
      routes.emplace("p/" + id, Route{url, std::nullopt, true});
      prefixRouteIds.emplace(key, id);
    }
    return localBase() + "p/" + id + "/";
  }

  // Asked again for each URL with the current time, so a redirect target gets headers worked out
  // for itself instead of those of the previous hop.
  RelayHeaders contextFor(const RelayUrl& url) const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return scopedRequestHeaders(scopes, cookies, url, now);
  }

  // Takes the one-shot lock, which is not recursive, so no caller may hold it.
  void wipeOneShot() {
    const std::lock_guard lock(oneShotMutex);
    wipe(oneShotBody);
    oneShotHeld = false;
  }

  // The one POST of the relay, with at most 5 redirects; the body is wiped however it ends.
  std::shared_ptr<const CachedOneShotManifest> fetchOneShot(RelayRoutes&) {
    // Declared first, so it also covers a throw from the check below and runs last, after the
    // local copy has been wiped.
    struct WipeOnExit {
      HttpRelayServing* impl;
      ~WipeOnExit() { impl->wipeOneShot(); }
    } wipeOnExit{this};
    std::vector<unsigned char> body;
    {
      // The lock ends with this inner block. If it lasted to the end of the function, close could
      // not wipe the held body during a slow transfer; here the transfer works on the copy.
      const std::lock_guard lock(oneShotMutex);
      if (!oneShotUrl || !oneShotHint || !oneShotHeld) throw RelayError("adaptive_post_request_missing", true);
      body = oneShotBody;
    }
    struct WipeCopy {
      std::vector<unsigned char>& bytes;
      ~WipeCopy() { wipe(bytes); }
    } wipeCopy{body};
    std::string method = "POST";
    RelayUrl current = requireRemoteUrl(*oneShotUrl);
    for (int request = 0;; ++request) {
      if (request > kMaxOneShotRedirects) throw RelayError("adaptive_post_redirect_limit");
      UpstreamRequest upstreamRequest;
      upstreamRequest.method = method;
      upstreamRequest.url = current.normalized();
      upstreamRequest.headers = contextFor(current);
      upstreamRequest.keepAlive = false;
      // Once a redirect has turned the method into GET, the body is not sent again; after 307 and
      // 308 it is.
      if (method == "POST" && !body.empty()) {
        upstreamRequest.body = body.data();
        upstreamRequest.bodySize = body.size();
      }
      auto transfer = upstream->submit(upstreamRequest);
      const UpstreamHead head = transfer->head();
      if (head.status >= 200 && head.status <= 299) {
        std::string bytes = transfer->readAll({}, kRelayManifestLimit);
        // The bytes must look like the format the setup announced; unrecognised content fails as
        // well.
        if (signatureHint(bytes) != oneShotHint) throw RelayError("adaptive_post_manifest_invalid");
        auto cached = std::make_shared<CachedOneShotManifest>();
        // The URL after redirects, not the first one, is the base for the manifest's references.
        cached->url = current;
        cached->hint = *oneShotHint;
        cached->bytes = std::move(bytes);
        for (const char* name : {"content-disposition", "expires"})
          for (const auto& value : head.values(name))
            if (!value.empty()) cached->headers.emplace_back(name, value);
        return cached;
      }
      if (isRedirect(head.status)) {
        const auto locations = head.values("location");
        if (locations.size() > 1) throw RelayError("More than one value for header location");
        transfer->cancel();
        if (locations.empty()) throw RelayError("adaptive_post_redirect_invalid");
        const RelayUrl target = requireRemote(resolveRelayUrl(current, locations.front()));
        // The method changes before the origin check, so only a redirect that would carry the body
        // on is subject to it. A 307 to another origin needs a scope for the target, while a 303
        // goes on as a GET.
        if (head.status == 301 || head.status == 302 || head.status == 303) method = "GET";
        if (method == "POST" && target.origin() != current.origin() && !hasScopeFor(scopes, target))
          throw RelayError("adaptive_post_cross_origin_redirect_unauthorized");
        current = target;
        continue;
      }
      transfer->cancel();
      throw RelayError("adaptive_post_response_invalid");
    }
  }

  // The first caller runs the POST and concurrent ones wait for its result, so it is started at
  // most once.
  std::shared_ptr<const CachedOneShotManifest> oneShot(RelayRoutes& routes) {
    std::shared_future<std::shared_ptr<const CachedOneShotManifest>> pending;
    std::optional<std::promise<std::shared_ptr<const CachedOneShotManifest>>> mine;
    {
      const std::lock_guard lock(oneShotMutex);
      if (!oneShotManifest) {
        // The promise is published under the lock but fulfilled outside it, because fetchOneShot
        // takes the same mutex.
        mine.emplace();
        oneShotManifest = mine->get_future().share();
      }
      pending = *oneShotManifest;
    }
    if (mine) {
      try {
        mine->set_value(fetchOneShot(routes));
      } catch (...) {
        // Without this, waiting requests would not receive the actual failure. The stored error
        // also answers later requests, as the POST is not repeated.
        mine->set_exception(std::current_exception());
      }
    }
    return pending.get();
  }

  void serveOneShot(const httplib::Request& request, httplib::Response& response, RelayRoutes& routes) {
    const auto manifest = oneShot(routes);
    std::string text;
    // Rewriting starts from the cached original each time, so an already rewritten text is never
    // rewritten again. HEAD skips it and sends headers only.
    if (request.method != "HEAD") text = rewriteManifest(manifest->hint, manifest->bytes, manifest->url, routes);
    response.status = 200;
    for (const auto& [name, value] : manifest->headers) response.headers.emplace(name, value);
    response.headers.emplace("cache-control", "no-store");
    response.headers.emplace("pragma", "no-cache");
    sendText(request, response, std::move(text), manifestContentType(manifest->hint));
  }

  // Keeps the origin's status and reason but takes the content type from the hint, since the
  // format may have been found by sniffing under a different label.
  void writeManifest(const UpstreamHead& head, const std::string& body, AdaptiveManifestHint hint, const RelayUrl& url,
                     const httplib::Request& request, httplib::Response& response, RelayRoutes& routes) {
    std::string text = rewriteManifest(hint, body, url, routes);
    response.status = static_cast<int>(head.status);
    response.reason = head.reason;
    copyHeaders(head, response, true);
    sendText(request, response, std::move(text), manifestContentType(hint));
  }

  void proxy(const httplib::Request& request, httplib::Response& response, const RelayUrl& remote,
             std::optional<AdaptiveManifestHint> hint, RelayRoutes& routes) {
    requireRemote(remote);
    // Compared as exact text, so the setup must give the one-shot URL in its normalized form.
    if (oneShotUrl && remote.normalized() == *oneShotUrl) return serveOneShot(request, response, routes);
    UpstreamRequest upstreamRequest;
    upstreamRequest.method = request.method;
    upstreamRequest.url = remote.normalized();
    upstreamRequest.headers = contextFor(remote);
    // A manifest has to arrive whole to be rewritten, so range and conditional headers are
    // forwarded only for a route without a hint.
    if (!hint) {
      for (const char* name :
           {"range", "if-range", "if-match", "if-none-match", "if-modified-since", "if-unmodified-since"}) {
        const auto count = request.get_header_value_count(name);
        // A repeated header is refused rather than one value being picked; handle turns the throw
        // into a 502.
        if (count > 1) throw RelayError("adaptive_relay_header_repeated");
        if (count == 1) upstreamRequest.headers.emplace_back(name, request.get_header_value(name));
      }
    }
    auto transfer = upstream->submit(upstreamRequest);
    const UpstreamHead head = transfer->head();
    if (isRedirect(head.status)) {
      if (const auto location = head.value("location")) {
        // The redirect is not followed here. The client is sent to a new local URL and comes back
        // through handle, so the target gets its own headers and keeps the hint. A redirect
        // without a location goes on as an ordinary answer.
        const RelayUrl target = requireRemote(resolveRelayUrl(remote, *location));
        transfer->cancel();
        response.status = static_cast<int>(head.status);
        response.reason = head.reason;
        copyHeaders(head, response, true);
        response.headers.emplace("location", localize(target, hint));
        return;
      }
    }
    // The route's hint wins; the origin's content type is consulted only when there is none.
    if (!hint) hint = responseManifestHint(head.value("content-type").value_or(""), remote);
    if (request.method == "HEAD") {
      transfer->cancel();
      response.status = static_cast<int>(head.status);
      response.reason = head.reason;
      copyHeaders(head, response, false);
      const auto length = head.value("content-length");
      // A missing or non-numeric length becomes 0, and then no size is announced.
      const std::size_t size = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
      const std::string type = head.value("content-type").value_or("");
      // httplib adds the type itself along with the content provider, so the copied header would
      // otherwise appear twice.
      response.headers.erase("content-type");
      if (size > 0) {
        // A HEAD answer has no body, so this provider is there only to announce the size.
        response.set_content_provider(size, type, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      } else if (!type.empty()) {
        response.headers.emplace("content-type", type);
      }
      return;
    }
    if (hint) return writeManifest(head, transfer->readAll({}, kRelayManifestLimit), *hint, remote, request, response, routes);
    std::string buffered;
    bool ended = false;
    // Gathers at least 4096 bytes unless the body ends first, and may overshoot: chunks of 1500
    // bytes stop at 4500. This lets a manifest sent under another content type be recognised.
    while (buffered.size() < kSignatureBytes) {
      std::string chunk = transfer->read();
      if (chunk.empty()) {
        ended = true;
        break;
      }
      buffered += chunk;
    }
    if (const auto sniffed = signatureHint(buffered)) {
      // The bytes already read are passed along as the start of the body, as they cannot be read
      // from the transfer again.
      return writeManifest(head, transfer->readAll(std::move(buffered), kRelayManifestLimit), *sniffed, remote, request,
                           response, routes);
    }
    response.status = static_cast<int>(head.status);
    response.reason = head.reason;
    copyHeaders(head, response, false);
    const std::string type = head.value("content-type").value_or("application/octet-stream");
    response.headers.erase("content-type");
    // A small body that has already ended goes out in one piece.
    if (ended) return sendText(request, response, std::move(buffered), type.c_str());
    // The callbacks below outlive this call and are stored in std::function, which needs copyable
    // captures, hence shared ownership.
    auto shared = std::shared_ptr<UpstreamTransfer>(std::move(transfer));
    // The chunk the reader holds; its storage is handed back and forth with the transfer's.
    auto chunk = std::make_shared<std::string>(std::move(buffered));
    // With the origin's length the bytes go to the socket as they are; chunked framing would copy
    // every chunk twice. A body cut short then ends the connection before its length. A request
    // with a range keeps the chunked framing: the server library would cut a sized body to the
    // range once more.
    const std::optional<std::uint64_t> length =
        request.has_header("range") || head.value("transfer-encoding") ? std::nullopt : contentLength(head);
    if (length) {
      response.set_content_provider(
          static_cast<std::size_t>(*length), type,
          [shared, chunk](std::size_t, std::size_t, httplib::DataSink& sink) {
            try {
              // The first call finds the sniffed bytes still in the chunk and sends them; later
              // calls find it cleared and read on. An origin that ends too early returns false,
              // because the announced length can no longer be met.
              if (chunk->empty() && !shared->read(*chunk)) return false;
              const bool written = sink.write(chunk->data(), chunk->size());
              chunk->clear();
              return written;
            } catch (...) {
              return false;
            }
          },
          [shared](bool) { shared->cancel(); });
      return;
    }
    response.set_chunked_content_provider(
        type,
        [shared, chunk](std::size_t, httplib::DataSink& sink) {
          try {
            if (chunk->empty() && !shared->read(*chunk)) {
              // Here the origin's end is a regular end, and done() writes the closing chunk. The
              // false after an exception leaves that chunk out, so the client can tell a broken
              // body from a complete one.
              sink.done();
              return true;
            }
            const bool written = sink.write(chunk->data(), chunk->size());
            chunk->clear();
            return written;
          } catch (...) {
            return false;
          }
        },
        [shared](bool) { shared->cancel(); });
  }

  // Checks method, token and route in that order, then builds the remote URL and leaves the answer
  // to proxy.
  void handle(const httplib::Request& request, httplib::Response& response, RelayRoutes& routes) {
    const auto reject = [&](int status) {
      response.status = status;
      response.body.clear();
    };
    if (request.method != "GET" && request.method != "HEAD") return reject(405);
    // Taken from the raw target instead of the decoded path, so escapes reach the origin as the
    // client wrote them.
    const std::string rawPath = request.target.substr(0, request.target.find('?'));
    const auto query = request.target.find('?');
    const auto segments = splitPath(rawPath);
    // sodium_memcmp needs equal lengths, so the size is compared first; its running time does not
    // depend on where the texts differ.
    if (segments.size() < 3 || segments[0].size() != token.size() ||
        sodium_memcmp(segments[0].data(), token.data(), token.size()) != 0)
      return reject(404);
    Route route;
    {
      const std::lock_guard lock(routesMutex);
      const auto it = this->routes.find(segments[1] + "/" + segments[2]);
      if (it == this->routes.end()) return reject(404);
      // Copied so that the lock can be released before any network work; proxy may call localize,
      // which takes the same lock.
      route = it->second;
    }
    try {
      RelayUrl remote = route.url;
      if (route.isPrefix) {
        // A path may not climb out of the directory its route names.
        int depth = 0;
        std::string reference;
        // "a/../b.ts" goes to depth 1, back to 0 and is accepted; "../b.ts" falls to -1 and gets a
        // 404. The last segment is a file name and adds no depth.
        for (std::size_t i = 3; i < segments.size(); ++i) {
          if (isDotSegment(segments[i], "..")) {
            if (--depth < 0) return reject(404);
          } else if (!isDotSegment(segments[i], ".") && i + 1 < segments.size()) {
            ++depth;
          }
          if (i > 3) reference += "/";
          reference += segments[i];
        }
        // Without "./", an empty reference would resolve to the route's URL itself, a leading
        // slash would replace the whole path, and "seg:1.ts" would be read as having a scheme.
        if (reference.empty() || reference.front() == '/' || !referenceScheme(reference).empty())
          reference = "./" + reference;
        if (query != std::string::npos) reference += request.target.substr(query);
        remote = requireRemote(resolveRelayUrl(route.url, reference));
      }
      proxy(request, response, remote, route.hint, routes);
    } catch (...) {
      // A fresh response drops any headers set before the failure, so the client sees only the
      // status.
      response = httplib::Response();
      response.status = 502;
    }
  }

  // Waits for the serving thread to finish, so a request handler must not call it.
  void close() override {
    {
      const std::lock_guard lock(closeMutex);
      if (closed) return;
      closed = true;
    }
    wipeOneShot();
    // Cut the upstream first, so that serving threads blocked on it return and the server can stop.
    upstream->close();
    server.stop();
    if (serving.joinable()) serving.join();
    // The tables are emptied only after the join, when no request can still be looking up a route.
    const std::lock_guard lock(routesMutex);
    routes.clear();
    routeIds.clear();
    prefixRouteIds.clear();
    sodium_memzero(randomPool.data(), randomPool.size());
    randomLeft = 0;
  }

  int port() const override { return boundPort; }

  // Destroying a std::thread that is still joinable ends the process, so the serving thread has to
  // be joined even if the owner never called close.
  ~HttpRelayServing() override { close(); }
};

}  // namespace

}  // namespace app::engines::relay

// C linkage keeps the symbol name plain, so the loader can find it by kRelayServingStartName. All
// state is filled in before the serving thread starts. Until release() the unique_ptr owns the
// relay, so a throw on the way cleans it up; afterwards the caller owns it and deletes it through
// the virtual destructor.
extern "C" __attribute__((visibility("default"))) app::engines::relay::RelayServing* appRelayServingStart(
    app::engines::relay::RelayServingSetup& setup, app::engines::relay::RelayRoutes& routes) {
  using namespace app::engines::relay;
  if (sodium_init() < 0) throw RelayError("adaptive_relay_random_unavailable");
  auto relay = std::make_unique<HttpRelayServing>();
  HttpRelayServing* state = relay.get();
  state->scopes = std::move(setup.scopes);
  state->cookies = std::move(setup.cookies);
  state->upstream = std::make_unique<RelayUpstream>(setup.proxy);
  // Binding comes before listening, so the port is known by the time the first local URL is built.
  state->boundPort = state->server.bind_to_any_port("127.0.0.1");
  if (state->boundPort <= 0) throw RelayError("adaptive_relay_bind_failed");
  state->token = randomBase64Url(32);
  if (setup.oneShotUrl) {
    state->oneShotUrl = setup.oneShotUrl;
    state->oneShotHint = setup.oneShotHint;
    state->oneShotBody = std::move(setup.oneShotBody);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    setup.oneShotBody.clear();
    state->oneShotHeld = true;
  }
  RelayRoutes* served = &routes;
  // Idle kept-alive connections end soon, so that close never waits long for them.
  state->server.set_keep_alive_timeout(1);
  // Small answers go out at once instead of waiting for the client's acknowledgement.
  state->server.set_tcp_nodelay(true);
  // The token travels in URLs other local users may come to see; it is the peer's owner that
  // admits a request, checked for every request so that a reused port proves nothing.
  state->server.set_pre_routing_handler([owner = ::geteuid()](const httplib::Request& request, httplib::Response& response) {
    // Unhandled passes the request on to the handlers below; Handled ends it with the 403. The
    // owner is the effective user at start, captured once.
    if (isLoopbackPeer(request.remote_addr) &&
        isPeerOwnedBy(request.remote_addr, request.remote_port, request.local_addr, request.local_port, owner))
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto serve = [state, served](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response, *served);
  };
  // httplib sends HEAD requests to the GET handlers too, so handle sees both methods.
  state->server.Get(".*", serve);
  const auto notAllowed = [](const httplib::Request&, httplib::Response& response) { response.status = 405; };
  // Registered so that these methods get a 405 rather than the library's own answer for an
  // unmatched route.
  state->server.Post(".*", notAllowed);
  state->server.Put(".*", notAllowed);
  state->server.Patch(".*", notAllowed);
  state->server.Delete(".*", notAllowed);
  state->server.Options(".*", notAllowed);
  // The wait below matters for close: stopping a server that is not running yet has no effect, and
  // the join would then wait for a thread that keeps listening.
  state->serving = std::thread([state] { state->server.listen_after_bind(); });
  while (!state->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return relay.release();
}
