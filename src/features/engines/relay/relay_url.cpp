/*
 * Parses, prints and resolves the URLs the relay works with, keeping QUrl behind a plain value
 * type. Text comes in through strict parsing, while references resolve against a base, first by a
 * cheap join and then by QUrl. The printed form also feeds the slow path, which parses the base
 * again from it. The requireRemote pair is the gate for callers that need a usable target: it
 * turns an absent or non-remote URL into a RelayError. Nothing here keeps changing state between
 * calls.
 */
#include "features/engines/public/relay/relay_url.h"

#include "features/engines/public/relay/relay_error.h"

#include <QtCore/QUrl>

#include <array>
#include <string_view>

namespace app::engines::relay {
namespace {

// The -1 matches no stated port, so a scheme other than http and https always has its port
// printed.
int defaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

// An absent query stays apart from an empty one, so "a" and "a?" remain different. User info and
// fragment survive only as flags and are never printed again.
std::optional<RelayUrl> fromQUrl(const QUrl& url) {
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  RelayUrl out;
  out.scheme = url.scheme().toLower().toStdString();
  out.host = url.host(QUrl::FullyEncoded).toLower().toStdString();
  out.port = url.port();
  out.path = url.path(QUrl::FullyEncoded).toStdString();
  if (url.hasQuery()) out.query = url.query(QUrl::FullyEncoded).toStdString();
  out.hasUserInfo = !url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'));
  out.hasFragment = url.hasFragment();
  return out;
}

QUrl toQUrl(const RelayUrl& url) { return QUrl(QString::fromStdString(url.normalized()), QUrl::StrictMode); }

}  // namespace

std::string RelayUrl::normalized() const {
  std::string out = scheme + ":";
  if (!host.empty() || isWeb()) out += "//" + host;
  if (port >= 0 && port != defaultPort(scheme)) out += ":" + std::to_string(port);
  out += path;
  if (query) out += "?" + *query;
  return out;
}

// A default port is dropped, so https with port 443 and https with no port compare as one origin.
std::string RelayUrl::origin() const {
  std::string out = scheme + "://" + host;
  if (port >= 0 && port != defaultPort(scheme)) out += ":" + std::to_string(port);
  return out;
}

std::optional<RelayUrl> parseRelayUrl(const std::string& text) {
  return fromQUrl(QUrl(QString::fromStdString(text), QUrl::StrictMode));
}

// A relative path (and query) of plain URI characters without dot segments resolves by joining it
// to the base's directory; manifests are mostly made of these, so they skip the full parser.
std::optional<RelayUrl> joinPlainReference(const RelayUrl& base, const std::string& reference) {
  // The reference must not be empty, because front() is read first; resolveRelayUrl returns before
  // that case.
  if (reference.front() == '/' || !referenceScheme(reference).empty()) return std::nullopt;
  // "%" and "#" are left out, so escapes and fragments go to the full parser.
  static const std::array<bool, 256> plainChars = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (const char c : std::string_view("-_.~!$&'()*+,;=:@/?")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  for (const char c : reference) {
    if (!plainChars[static_cast<unsigned char>(c)]) return std::nullopt;
  }
  const auto mark = reference.find('?');
  const std::string_view path = std::string_view(reference).substr(0, mark);
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty segment is accepted only at the end: "a/" passes, "a//b" goes to the full parser.
    if (segment == "." || segment == ".." || (segment.empty() && end != std::string_view::npos)) return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // With base path "/live/a/index.m3u8", "seg1.ts?k=2" gives path "/live/a/seg1.ts" and query
  // "k=2"; the base's own query is dropped.
  RelayUrl out = base;
  const auto slash = out.path.rfind('/');
  if (slash == std::string::npos) {
    out.path = "/";
  } else {
    out.path.resize(slash + 1);
  }
  out.path += path;
  out.query.reset();
  if (mark != std::string::npos) out.query = reference.substr(mark + 1);
  out.hasFragment = false;
  return out;
}

std::optional<RelayUrl> resolveRelayUrl(const RelayUrl& base, const std::string& reference) {
  if (reference.empty()) return base;
  if (base.isWeb() && !base.host.empty()) {
    // No value here means "not plain", not "invalid", so the full parser still gets its turn.
    if (auto joined = joinPlainReference(base, reference)) return joined;
  }
  // Manifests in the wild carry characters a strict parser refuses; they are encoded on the way.
  const QUrl relative(QString::fromStdString(reference), QUrl::TolerantMode);
  if (!relative.isValid()) return std::nullopt;
  return fromQUrl(toQUrl(base).resolved(relative));
}

bool parsesAsReference(const std::string& reference) {
  if (reference.empty()) return true;
  return QUrl(QString::fromStdString(reference), QUrl::TolerantMode).isValid();
}

std::string referenceScheme(const std::string& reference) {
  // A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
  std::string scheme;
  for (const char c : reference) {
    if (c == ':') return scheme.empty() ? std::string() : scheme;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (scheme.empty() || !other)) return {};
    scheme += static_cast<char>(letter ? (c | 0x20) : c);
  }
  return {};
}

RelayUrl requireRemote(std::optional<RelayUrl> url) {
  if (!url || !url->isRemote()) throw RelayError("adaptive_relay_url_invalid");
  return std::move(*url);
}

RelayUrl requireRemoteUrl(const std::string& text) { return requireRemote(parseRelayUrl(text)); }

}  // namespace app::engines::relay
