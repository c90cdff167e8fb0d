/*
 * Starts a local relay and hands out local addresses for remote media URLs. The serving code lives
 * in a separate module that is loaded on the first start, and the relay object passes its calls on
 * to it. start() validates the header scopes, proxy and cookies, takes the body out of the
 * optional one-shot request, and then gives the whole setup to the module. That body may be sent
 * once, so it moves from owner to owner and is zeroed wherever it is dropped.
 */
#include "features/engines/public/relay/adaptive_request_relay.h"

#include "core/logging/app_logger.h"
#include "features/engines/public/relay/relay_error.h"
#include "features/engines/relay/relay_serving.h"
#include "features/engines/public/relay/relay_url.h"

#include <sodium.h>

#include <dlfcn.h>

namespace app::engines::relay {
namespace {

constexpr std::size_t kMaxOneShotBody = 1048576;

void ensureSodium() {
  if (sodium_init() < 0) throw RelayError("adaptive_relay_random_unavailable");
}

// Zeroes size() bytes, not the spare capacity, so a caller that shrinks a vector has to clear the
// tail first. sodium_memzero is used because a plain memset before a free may be optimised away.
void wipe(std::vector<unsigned char>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
}

// The module beside the application library, loaded once and kept for the run: serving threads of
// a relay may outlive the relay that started them by the time it takes them to stop.
RelayServingStart loadRelayServing() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<const void*>(&loadRelayServing), &self) == 0 || self.dli_fname == nullptr) return nullptr;
  std::string path = self.dli_fname;
  const auto slash = path.rfind('/');
  // With "/opt/app/libapp.so" the module is looked for in "/opt/app/". Without a slash the bare
  // file name goes to dlopen, which then searches the system library paths.
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kRelayModuleFileName;
  // RTLD_NOW makes an unresolved symbol fail here, where it is logged, and not later inside a
  // serving thread.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    core::appLogger.warning(QStringLiteral("[Relay] The relay module could not be loaded: ") +
                            QString::fromLocal8Bit(reason != nullptr ? reason : path.c_str()));
    return nullptr;
  }
  auto start = reinterpret_cast<RelayServingStart>(::dlsym(module, kRelayServingStartName));
  if (start == nullptr) core::appLogger.warning(QStringLiteral("[Relay] The relay module has no entry"));
  return start;
}

}  // namespace

std::unique_ptr<RelayServing> startRelayServing(RelayServingSetup& setup, RelayRoutes& routes) {
  // The static runs the load once, even with concurrent callers. A failed load is remembered too:
  // later starts throw without trying again.
  static const RelayServingStart start = loadRelayServing();
  if (start == nullptr) throw RelayError("adaptive_relay_module_unavailable");
  return std::unique_ptr<RelayServing>(start(setup, routes));
}

bool isLoopbackPeer(const std::string& address) {
  if (address == "::1") return true;
  std::string v4 = address;
  if (v4.starts_with("::ffff:")) v4 = v4.substr(7);
  if (!v4.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : v4) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

// ---- AdaptiveOneShotRequest ----

AdaptiveOneShotRequest::AdaptiveOneShotRequest(const std::string& url, AdaptiveManifestHint hint, std::string_view bodyBase64)
    : url_(requireRemoteUrl(url).normalized()), hint_(hint) {
  ensureSodium();
  // Four characters give three bytes, and the extra 3 cover an incomplete last group: 10
  // characters reserve 2 * 3 + 3 = 9 bytes.
  std::vector<unsigned char> body(bodyBase64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters are ignored and no end pointer is given, so blanks or trailing text fail the
  // decoding.
  if (sodium_base642bin(body.data(), body.size(), bodyBase64.data(), bodyBase64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    // The destructor does not run when a constructor throws, so the partly decoded bytes have to
    // be wiped here.
    wipe(body);
    throw RelayError("adaptive_post_body_base64_invalid");
  }
  if (length > kMaxOneShotBody) {
    wipe(body);
    throw RelayError("adaptive_post_body_invalid");
  }
  // Must come before the resize: wipe() goes by size() and would no longer reach these bytes.
  sodium_memzero(body.data() + length, body.size() - length);
  body.resize(length);
  body_ = std::move(body);
}

AdaptiveOneShotRequest::~AdaptiveOneShotRequest() { discard(); }

std::vector<unsigned char> AdaptiveOneShotRequest::consume() {
  if (!body_) throw RelayError("adaptive_post_request_consumed", true);
  std::vector<unsigned char> out = std::move(*body_);
  body_.reset();
  return out;
}

void AdaptiveOneShotRequest::discard() {
  if (!body_) return;
  wipe(*body_);
  body_.reset();
}


// ---- the relay ----

struct AdaptiveRequestRelay::Impl {
  std::unique_ptr<RelayServing> serving;
};

AdaptiveRequestRelay::AdaptiveRequestRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AdaptiveRequestRelay::~AdaptiveRequestRelay() { close(); }

// Checks that can refuse the setup come before consume(), so a refused scope, proxy or cookie jar
// leaves the one-shot request usable. If the module fails to start after that, the request is
// spent.
std::unique_ptr<AdaptiveRequestRelay> AdaptiveRequestRelay::start(
    const std::optional<std::string>& cookieJar, const std::vector<std::pair<std::string, RelayHeaders>>& headerScopes,
    const std::optional<std::string>& proxyUrl, AdaptiveOneShotRequest* oneShotRequest) {
  ensureSodium();
  RelayServingSetup setup;
  // Whatever of the one-shot body the serving side did not take is wiped however the start ends.
  struct WipeOnExit {
    std::vector<unsigned char>& bytes;
    ~WipeOnExit() { wipe(bytes); }
  } wipeOnExit{setup.oneShotBody};
  setup.scopes = validateHeaderScopes(headerScopes);
  if (oneShotRequest && oneShotRequest->consumed()) throw RelayError("adaptive_post_request_consumed", true);
  if (oneShotRequest && !hasScopeFor(setup.scopes, requireRemoteUrl(oneShotRequest->url())))
    throw RelayError("adaptive_post_header_scope_missing");
  setup.proxy = parseRelayProxy(proxyUrl);
  setup.cookies = parseRelayCookies(cookieJar);
  // Created before the serving side, which receives this object as its RelayRoutes and so needs it
  // to exist already.
  std::unique_ptr<AdaptiveRequestRelay> relay(new AdaptiveRequestRelay(std::make_unique<Impl>()));
  if (oneShotRequest) {
    setup.oneShotUrl = oneShotRequest->url();
    setup.oneShotHint = oneShotRequest->manifestHint();
    setup.oneShotBody = oneShotRequest->consume();
  }
  relay->impl_->serving = startRelayServing(setup, *relay);
  return relay;
}

std::string AdaptiveRequestRelay::localize(const std::string& url, std::optional<AdaptiveManifestHint> hint) {
  return impl_->serving->localize(requireRemoteUrl(url), hint);
}

std::string AdaptiveRequestRelay::localize(const RelayUrl& url, std::optional<AdaptiveManifestHint> hint) {
  return impl_->serving->localize(url, hint);
}

std::string AdaptiveRequestRelay::localPrefix(const RelayUrl& url) {
  return impl_->serving->localPrefix(url);
}

std::string AdaptiveRequestRelay::rewriteResolvedMediaInfoJson(std::string_view json) {
  return relay::rewriteResolvedMediaInfoJson(json, *this);
}

void AdaptiveRequestRelay::close() {
  // Null only while a start that failed unwinds.
  if (impl_->serving) impl_->serving->close();
}

int AdaptiveRequestRelay::port() const { return impl_->serving->port(); }

}  // namespace app::engines::relay
