/*
 * Finds TikTok authors for a profile link, a short link, an @handle or plain words. A search first
 * follows a short link hop by hop, then requests one page of results and reads its JSON with a
 * strict reader of its own. An author named exactly by the input is the fallback when the request
 * fails, the status is not 200 or no usable row comes back. Hops and search share one exchange
 * routine, which applies the time and size limits. What the reader returns points into the
 * answer's body, so the body must outlive it.
 */
#include "features/tiktok/data/tiktok_author_search_data_source.h"

#include "core/errors/result.h"
#include "core/network/tool_http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace app::tiktok {

namespace {

using Json = nlohmann::json;
using core::Result;
using Page = Result<TikTokAuthorSearchPage>;

const QRegularExpression& handlePattern() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._]{2,24}$"));
  return pattern;
}

// The "@" is required: "@cats.daily" captures "cats.daily", while the bare word is left to be
// searched as a keyword.
const QRegularExpression& atHandlePattern() {
  static const QRegularExpression pattern(QStringLiteral("^@([A-Za-z0-9._]{2,24})$"));
  return pattern;
}

core::ExceptionPtr searchError(const QString& message) {
  return std::make_shared<const TikTokAuthorSearchException>(message);
}

// A host typed without a scheme gets https. Strict mode does not repair bad characters, so "cute
// cats" gives an invalid URL and callers have to test isValid().
QUrl addressOf(const QString& text) {
  const QString lower = text.toLower();
  const bool hasScheme = lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"));
  return QUrl(hasScheme ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
}

// Empty parts are dropped, so "/@name//video/" gives "@name" and "video".
QStringList pathSegments(const QUrl& url) { return url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// The scheme has to equal the configured one as well, so a redirect that changes it counts as
// leaving TikTok.
bool isTikTokAddress(const QUrl& url, const TikTokSiteHosts& hosts) {
  return url.isValid() && url.scheme().toLower() == hosts.scheme.toLower() && !url.host().isEmpty() &&
         hosts.isTikTokHost(url.host().toLower());
}

// The text is parsed as typed: a short link without its scheme is not recognised here.
bool isShortLink(const QString& text, const TikTokSiteHosts& hosts) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != hosts.scheme.toLower()) return false;
  const QString host = url.host().toLower();
  for (const QString& shortHost : hosts.shortLinkHosts) {
    if (host == shortHost.toLower()) return true;
  }
  // Parsing the configured web host strips a port it may carry, since url.host() has none to
  // compare with.
  const QString webHost = QUrl(hosts.scheme + QStringLiteral("://") + hosts.webHost).host().toLower();
  const QStringList segments = pathSegments(url);
  // On the web host itself, only paths whose first segment is "t" are short links.
  return host == webHost && !segments.isEmpty() && segments.first() == QStringLiteral("t");
}

// Builds an author from the handle alone, without asking the service; the handle doubles as the
// id.
TikTokAuthorSearchResult authorOfHandle(const QString& handle, const TikTokSiteHosts& hosts) {
  TikTokAuthorSearchResult author;
  author.id = handle;
  author.uniqueId = handle;
  author.nickname = QLatin1Char('@') + handle;
  author.profileUrl = hosts.profileUrl(handle);
  return author;
}

// Returns the text unchanged if it is a complete https address, else nothing, so a relative or
// http picture address is dropped.
std::optional<QString> httpsAddress(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
  return text;
}

// An integer as it is, another number truncated, a text parsed as an integer, else none.
std::optional<qint64> lenientInteger(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto raw = value.get<std::uint64_t>();
      // The upper half of the unsigned range has no signed counterpart and would turn negative.
      if (raw > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
      return qint64(raw);
    }
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    const double raw = value.get<double>();
    // Converting a double outside the 64-bit range is undefined. The bound lies just under 2^63,
    // about 9.223e18, so whatever passes fits.
    if (!std::isfinite(raw) || std::fabs(raw) >= 9.2e18) return std::nullopt;
    return qint64(std::trunc(raw));
  }
  return std::nullopt;
}

// The answer is read in one pass over the body, which is checked on the way as strict JSON in
// strict UTF-8 (any fault fails the whole answer); only the fields the rows use are kept, as
// places in the body, and only those of the authors kept are turned into texts.
class AnswerReader {
 public:
  // A value as the answer gave it; a text lies between its quotes, escapes still in it.
  struct Scalar {
    // `absent` means the name never came; `other` stands for null, an object or an array. Both
    // read as an empty text, no integer and a false flag.
    enum class Kind : std::uint8_t { absent, text, number, boolean, other };
    // Points into the body and owns nothing. Only texts and numbers set the place; for the other
    // kinds it stays null with length 0.
    const char* begin = nullptr;
    // The body is at most a few MiB.
    std::uint32_t length = 0;
    Kind kind = Kind::absent;
    bool escaped = false;
    bool flag = false;

    const char* end() const { return begin + length; }
  };
  struct User {
    Scalar uniqueId, nickname, id, avatarMedium, avatarThumb, signature, verified, privateAccount;
  };
  struct Stats {
    Scalar followerCount, videoCount;
  };
  struct Item {
    // Tells an object from anything else: `"user": null` leaves this false, and the item is
    // dropped.
    bool hasUser = false;
    User user;
    bool hasStats = false;
    Stats stats;
  };
  struct Data {
    Scalar cursor, hasMore;
    std::vector<Item> items;
  };
  // An object given twice under one name counts as its last one, like any other value.
  struct Root {
    Scalar code;
    bool hasData = false;
    Data data;
  };

  // Keeps bare pointers, so the byte array must stay alive and unchanged while the reader or any
  // scalar from it is in use.
  explicit AnswerReader(const QByteArray& body) : p_(body.constData()), end_(body.constData() + body.size()) {}

  // False for anything but one JSON object in strict UTF-8.
  bool read(Root& root) {
    // Lengths are held in 32 bits, so a longer body is refused before any of them could wrap.
    if (end_ - p_ > std::ptrdiff_t(std::numeric_limits<std::uint32_t>::max())) return false;
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    // A byte order mark at the very start is passed over; elsewhere outside a text it fails like
    // any stray byte.
    if (end_ - p_ >= 3 && std::memcmp(p_, kBom, 3) == 0) p_ += 3;
    space();
    if (!at('{')) return false;
    if (!object([&](std::string_view key) { return rootMember(root, key); })) return false;
    space();
    // Anything but white space after the closing brace fails the answer.
    return p_ == end_;
  }

  // Gives texts trimmed, flags as words and numbers in the JSON library's spelling, so an id sent
  // as 123 or "123" reads the same.
  static QString text(const Scalar& value) {
    switch (value.kind) {
      case Scalar::Kind::text: return decoded(value).trimmed();
      case Scalar::Kind::boolean: return value.flag ? QStringLiteral("true") : QStringLiteral("false");
      case Scalar::Kind::number: return QString::fromStdString(number(value).dump());
      default: return {};
    }
  }

  // Reads 42, " 42 " in quotes and 42.9 all as 42. A quoted "42.9" gives nothing, since texts are
  // parsed as whole integers only.
  static std::optional<qint64> integer(const Scalar& value) {
    if (value.kind == Scalar::Kind::number) {
      // Integers as they mostly come; a fraction, an exponent or a value past 64 bits as the JSON
      // library reads them.
      const std::string_view token(value.begin, value.length);
      if (token.find_first_of(".eE") == std::string_view::npos) {
        qint64 parsed = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        // 9223372036854775808 is one past the limit: from_chars reports an error, the library
        // reads it as unsigned, and lenientInteger() refuses it.
        if (error == std::errc() && end == token.data() + token.size()) return parsed;
      }
      return lenientInteger(number(value));
    }
    if (value.kind != Scalar::Kind::text) return std::nullopt;
    bool ok = false;
    const qint64 parsed = decoded(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
  }

  // A quoted "true" counts as set; a number, even 1, does not.
  static bool flag(const Scalar& value) {
    if (value.kind == Scalar::Kind::boolean) return value.flag;
    return text(value) == QStringLiteral("true");
  }

 private:
  // The member handlers return false only for malformed JSON. An unexpected type is skipped and
  // leaves its mark in the kind or in a has-flag.
  bool rootMember(Root& root, std::string_view key) {
    if (key == "code") return scalar(root.code);
    if (key == "data") {
      // Starting from empty keeps fields of an earlier `data` object from mixing with those of a
      // later one.
      root.data = Data{};
      root.hasData = at('{');
      if (!root.hasData) return skip();
      return object([&](std::string_view name) { return dataMember(root.data, name); });
    }
    return skip();
  }

  bool dataMember(Data& data, std::string_view key) {
    if (key == "cursor") return scalar(data.cursor);
    if (key == "hasMore") return scalar(data.hasMore);
    if (key == "user_list") {
      // Cleared before the type is tested, so a second `user_list` that is no array leaves no rows
      // at all.
      data.items.clear();
      if (!at('[')) return skip();
      return array([&] {
        if (!at('{')) return skip();
        Item item;
        if (!object([&](std::string_view name) { return itemMember(item, name); })) return false;
        // Only an item naming its user can become a row: the rest take no memory.
        const Scalar::Kind handle = item.user.uniqueId.kind;
        // An empty handle still passes here; authorOf() drops it later, once the text is decoded.
        if (item.hasUser && handle != Scalar::Kind::absent && handle != Scalar::Kind::other) {
          data.items.push_back(std::move(item));
        }
        return true;
      });
    }
    return skip();
  }

  bool itemMember(Item& item, std::string_view key) {
    if (key == "user") {
      item.user = User{};
      item.hasUser = at('{');
      if (!item.hasUser) return skip();
      return object([&](std::string_view name) { return scalar(userField(item.user, name)); });
    }
    if (key == "stats") {
      item.stats = Stats{};
      item.hasStats = at('{');
      if (!item.hasStats) return skip();
      return object([&](std::string_view name) {
        if (name == "followerCount") return scalar(item.stats.followerCount);
        if (name == "videoCount") return scalar(item.stats.videoCount);
        return skip();
      });
    }
    return skip();
  }

  // Unknown names get a shared scratch scalar, so scalar() still checks their values while nothing
  // is kept.
  Scalar& userField(User& user, std::string_view name) {
    if (name == "uniqueId") return user.uniqueId;
    if (name == "nickname") return user.nickname;
    if (name == "id") return user.id;
    if (name == "avatarMedium") return user.avatarMedium;
    if (name == "avatarThumb") return user.avatarThumb;
    if (name == "signature") return user.signature;
    if (name == "verified") return user.verified;
    if (name == "privateAccount") return user.privateAccount;
    return ignored_;
  }

  bool at(char c) const { return p_ < end_ && *p_ == c; }

  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // At '{': each member's value is read by `member`, handed the member's name.
  template <typename Member>
  bool object(Member member) {
    ++p_;
    space();
    if (at('}')) {
      ++p_;
      return true;
    }
    // Owns the decoded name that `name` may point into, so it is declared outside the branch. A
    // handler must not keep the view, because the next escaped name overwrites it.
    std::string unescapedKey;
    for (;;) {
      Scalar key;
      if (!at('"') || !string(key)) return false;
      space();
      if (!at(':')) return false;
      ++p_;
      space();
      std::string_view name(key.begin, key.length);
      if (key.escaped) {
        unescapedKey = decoded(key).toStdString();
        name = unescapedKey;
      }
      if (!member(name)) return false;
      space();
      if (at(',')) {
        ++p_;
        // The loop goes on to demand a quote, which is why a trailing comma fails.
        space();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  // At '[': each element is read by `element`.
  template <typename Element>
  bool array(Element element) {
    ++p_;
    space();
    if (at(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      space();
      if (at(',')) {
        ++p_;
        space();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return true;
    }
  }

  // A value the rows use: texts, numbers and flags are kept, anything else is checked and dropped.
  bool scalar(Scalar& out) {
    // Resetting first makes a repeated name count by its last value alone.
    out = Scalar{};
    if (at('{') || at('[')) {
      out.kind = Scalar::Kind::other;
      return skip();
    }
    return plain(out);
  }

  // A value that is no object or array.
  bool plain(Scalar& out) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': out.kind = Scalar::Kind::text; return string(out);
      case 't':
        out.kind = Scalar::Kind::boolean;
        out.flag = true;
        return word("true");
      case 'f': out.kind = Scalar::Kind::boolean; return word("false");
      case 'n': out.kind = Scalar::Kind::other; return word("null");
      // Whatever starts no other value lands here and is refused by the number rules; that is how
      // the stray "]" in "[1,]" is caught.
      default: out.kind = Scalar::Kind::number; return numberToken(out);
    }
  }

  bool word(std::string_view expected) {
    // The length is tested first, so a body ending in "tru" is not read past its end.
    if (std::size_t(end_ - p_) < expected.size() || std::string_view(p_, expected.size()) != expected) return false;
    p_ += expected.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool numberToken(Scalar& out) {
    out.begin = p_;
    if (at('-')) ++p_;
    // A leading zero stands alone: in "012" the token ends after the 0, and the caller then fails
    // on the 1, which is neither a comma nor a closing sign.
    if (at('0')) {
      ++p_;
    } else {
      if (p_ >= end_ || *p_ < '1' || *p_ > '9') return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (at('.')) {
      ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    out.length = std::uint32_t(p_ - out.begin);
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool unit(int& value) {
    // With four bytes known to be there, the loop needs no test of its own for the end.
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(p_[i]);
      if (d < 0) return false;
      value = value * 16 + d;
    }
    p_ += 4;
    return true;
  }

  // A run of well-formed UTF-8 sequences of two to four bytes (no overlong form, surrogate or
  // value past U+10FFFF), with the plain characters between them.
  bool otherScripts() {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const auto* const stop = reinterpret_cast<const unsigned char*>(end_);
    const auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    // Spaces and signs between words stay in the run; a longer plain stretch goes back to the
    // eight-byte steps.
    int plain = 0;
    // The caller enters at a non-ASCII byte, so at least one sequence is consumed or the body
    // refused; without that progress string() would loop on the same byte.
    while (u < stop) {
      const unsigned lead = *u;
      if (lead < 0x80) {
        // A quote, backslash or control character is left for string() to judge. The ninth plain
        // character in a row also ends the run.
        if (lead < 0x20 || lead == '"' || lead == '\\' || ++plain > 8) break;
        ++u;
        continue;
      }
      plain = 0;
      const std::ptrdiff_t left = stop - u;
      if (lead < 0xE0) {
        // Bytes 0x80 to 0xBF cannot start a sequence, and 0xC0 and 0xC1 would only spell ASCII in
        // two bytes. The length test comes before the tail is read.
        if (lead < 0xC2 || left < 2 || !tail(u[1])) return false;
        u += 2;
      } else if (lead < 0xF0) {
        // Refuses E0 80 80, an overlong form, and ED A0 80, which encodes a surrogate.
        if (left < 3 || !tail(u[1]) || !tail(u[2]) || (lead == 0xE0 && u[1] < 0xA0) || (lead == 0xED && u[1] > 0x9F)) {
          return false;
        }
        u += 3;
      } else {
        // F4 90 80 80 would be U+110000, one past the last code point.
        if (lead > 0xF4 || left < 4 || !tail(u[1]) || !tail(u[2]) || !tail(u[3]) || (lead == 0xF0 && u[1] < 0x90) ||
            (lead == 0xF4 && u[1] > 0x8F)) {
          return false;
        }
        u += 4;
      }
    }
    p_ = reinterpret_cast<const char*>(u);
    return true;
  }

  // At '"': the text's place, its escapes and bytes checked.
  bool string(Scalar& out) {
    ++p_;
    out.begin = p_;
    out.escaped = false;
    for (;;) {
      // Plain ASCII eight bytes at a time: no quote, backslash, control or non-ASCII byte.
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        // memcpy rather than a cast, as the text can start at any alignment.
        std::memcpy(&word, p_, 8);
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        // Finds in one step whether any of eight bytes needs a closer look: the first term marks
        // bytes from 0x80 up, the second those below 0x20, and the last two become nonzero where
        // the XOR with a quote or backslash gives zero. A borrow may mark a further byte, but only
        // if one is truly special, so the zero test is exact.
        const std::uint64_t special = (word & highs) | ((word - 0x20 * ones) & ~word & highs) |
                                      hasZero(word ^ (0x22 * ones)) | hasZero(word ^ (0x5C * ones));
        if (special) break;
        p_ += 8;
      }
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x80) {
        if (!otherScripts()) return false;
        continue;
      }
      if (c == '"') {
        // The length leaves out the closing quote, and escapes count as they stand in the body.
        out.length = std::uint32_t(p_ - out.begin);
        ++p_;
        return true;
      }
      // Strict JSON allows control characters in a text only as escapes.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.escaped = true;
      ++p_;
      if (p_ >= end_) return false;
      switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u': {
          int first = 0;
          if (!unit(first)) return false;
          // A low surrogate with no high one before it is refused, and a high one must be followed
          // at once by an escaped low one. decoded() relies on this and does not test again.
          if (first >= 0xDC00 && first <= 0xDFFF) return false;
          if (first >= 0xD800 && first <= 0xDBFF) {
            int second = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!unit(second) || second < 0xDC00 || second > 0xDFFF) return false;
          }
          break;
        }
        default: return false;
      }
    }
  }

  // Any value, checked and dropped; nesting is followed without recursion, to any depth.
  bool skip() {
    // Holds the closing sign each open level waits for. For [1,{"a":2}] it is "]" at the 1, then
    // "]" and "}" at the 2; the "}" and "]" that follow pop both, and the empty stack ends the
    // value.
    std::vector<char> open;
    Scalar ignored;
    for (;;) {
      space();
      if (at('{') || at('[')) {
        const char close = *p_ == '{' ? '}' : ']';
        ++p_;
        space();
        if (at(close)) {
          ++p_;
        } else {
          open.push_back(close);
          // In an object, the name and colon are read before going round, so the loop top always
          // stands before a value.
          if (close == '}' && !memberName()) return false;
          continue;
        }
      } else if (!plain(ignored)) {
        return false;
      }
      // After a value: close what ends here, or go on to the next value.
      for (;;) {
        if (open.empty()) return true;
        space();
        if (at(',')) {
          ++p_;
          if (open.back() == '}') {
            space();
            if (!memberName()) return false;
          }
          break;
        }
        // The sign must fit the innermost level, which refuses "[1}".
        if (!at(open.back())) return false;
        ++p_;
        open.pop_back();
      }
    }
  }

  // A member's name and its colon.
  bool memberName() {
    Scalar name;
    if (!at('"') || !string(name)) return false;
    space();
    if (!at(':')) return false;
    ++p_;
    return true;
  }

  // A checked text with its escapes applied.
  static QString decoded(const Scalar& value) {
    // Without escapes the bytes are converted straight from the body. Only a scalar of kind text
    // may be passed, since its escapes and UTF-8 are taken as checked.
    if (!value.escaped) return QString::fromUtf8(value.begin, value.length);
    // The escapes are applied to the UTF-8 bytes, which are then turned into a text once.
    std::string bytes;
    // Enough for the whole result: each escape is at least as long as the UTF-8 it turns into.
    bytes.reserve(value.length);
    const auto unitAt = [](const char* at) {
      char32_t v = 0;
      for (int i = 0; i < 4; ++i) v = v * 16 + char32_t(hexDigit(at[i]));
      return v;
    };
    // Writes one code point as UTF-8: 0xE9 becomes C3 A9, by 0xC0 | 3 and 0x80 | 0x29.
    const auto append = [&bytes](char32_t c) {
      if (c < 0x80) {
        bytes += char(c);
      } else if (c < 0x800) {
        bytes += char(0xC0 | (c >> 6));
        bytes += char(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        bytes += char(0xE0 | (c >> 12));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
      } else {
        bytes += char(0xF0 | (c >> 18));
        bytes += char(0x80 | ((c >> 12) & 0x3F));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
      }
    };
    const char* p = value.begin;
    const char* const end = value.end();
    while (p < end) {
      const char* slash = static_cast<const char*>(std::memchr(p, '\\', std::size_t(end - p)));
      if (!slash) slash = end;
      // Copies the stretch before the next backslash in one piece.
      bytes.append(p, std::size_t(slash - p));
      if (slash == end) break;
      const char kind = slash[1];
      p = slash + 2;
      switch (kind) {
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'u': {
          char32_t c = unitAt(p);
          p += 4;
          // A high surrogate was checked to come with its low one.
          if (c >= 0xD800 && c <= 0xDBFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(p + 2) - 0xDC00);
            p += 6;
          }
          append(c);
          break;
        }
        // A quote, backslash or slash stands for itself; string() let no other letter through.
        default: bytes += kind; break;
      }
    }
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  }

  // A number token read as the JSON library reads it (integer, unsigned or floating).
  static Json number(const Scalar& value) { return Json::parse(value.begin, value.end(), nullptr, false); }

  const char* p_;
  const char* end_;
  Scalar ignored_;
};

// Fills a row from one item, or returns false if no handle is left after trimming. Missing fields
// fall back: the id to the handle, the nickname to "@" and the handle.
bool authorOf(const AnswerReader::Item& item, const TikTokSiteHosts& hosts, TikTokAuthorSearchResult& author) {
  if (!item.hasUser) return false;
  const AnswerReader::User& user = item.user;
  const QString handle = AnswerReader::text(user.uniqueId);
  if (handle.isEmpty()) return false;
  author.uniqueId = handle;
  const QString id = AnswerReader::text(user.id);
  author.id = id.isEmpty() ? handle : id;
  const QString nickname = AnswerReader::text(user.nickname);
  author.nickname = nickname.isEmpty() ? QLatin1Char('@') + handle : nickname;
  // The service's handle is outside input: it goes into the address encoded (which leaves the
  // usual letters, digits, "." and "_" as they are).
  const bool unreserved = std::all_of(handle.begin(), handle.end(), [](QChar c) {
    // isLetterOrNumber() is also true for letters of other scripts, so the ASCII test is needed
    // beside it.
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' || c == u'~');
  });
  author.profileUrl = hosts.profileUrl(unreserved ? handle : QString::fromLatin1(QUrl::toPercentEncoding(handle)));
  QString avatar = AnswerReader::text(user.avatarMedium);
  // The smaller picture is used when the medium one is empty, not when httpsAddress() refuses it.
  if (avatar.isEmpty()) avatar = AnswerReader::text(user.avatarThumb);
  author.avatarUrl = httpsAddress(avatar);
  const QString signature = AnswerReader::text(user.signature);
  if (!signature.isEmpty()) author.signature = signature;
  author.verified = AnswerReader::flag(user.verified);
  author.privateAccount = AnswerReader::flag(user.privateAccount);
  // Without a stats object the counts stay as they were set up, so an unknown count is not shown
  // as 0.
  if (item.hasStats) {
    author.followerCount = AnswerReader::integer(item.stats.followerCount);
    author.videoCount = AnswerReader::integer(item.stats.videoCount);
  }
  return true;
}

// A page of just the named author, with cursor 0 and nothing more to load.
TikTokAuthorSearchPage exactPage(const TikTokAuthorSearchResult& author) { return {{author}, 0, false}; }

// One exchange on the shared manager: no redirect followed, a limit until the answer starts and
// one for silence between body chunks, the body capped (also by its announced length).
struct Exchange {
  // An HTTP error status is no failure here: a 404 comes back as `none` with status 404, and the
  // caller decides. `errorText` is filled for `transport` alone.
  enum class Failure { none, timeout, tooLarge, transport };
  Failure failure = Failure::none;
  QString errorText;
  int status = 0;
  QByteArray location;
  QByteArray body;
};

struct ExchangeLimits {
  // `start` runs from the request to the headers; `silence` starts again with each chunk, so a
  // long body may take its time as long as it keeps moving.
  std::chrono::milliseconds start;
  std::chrono::milliseconds silence;
  qint64 maxBody = 0;
  // Only the status and headers are wanted: the body is never read.
  bool headOnly = false;
};

// Sends one GET and waits for its end, while handlers on the reply collect the headers and body
// and may abort it early. Cookies are neither sent from the manager's jar nor saved to it.
QCoro::Task<Exchange> runExchange(QNetworkAccessManager& network, QNetworkRequest request, ExchangeLimits limits) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = network.get(request);
  // deleteLater, because the coroutine may resume inside a signal of the reply, where deleting the
  // sender at once would be fatal.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
  auto result = std::make_shared<Exchange>();
  auto headersSeen = std::make_shared<bool>(false);
  QPointer<QNetworkReply> guarded(reply);
  QTimer silence;
  silence.setSingleShot(true);
  // The first failure wins. It is recorded before abort(), which itself ends the reply: the code
  // after the wait then sees the true cause and not a cancelled transfer.
  const auto fail = [result, guarded](Exchange::Failure failure) {
    if (result->failure != Exchange::Failure::none) return;
    result->failure = failure;
    result->body.clear();
    if (guarded) guarded->abort();
  };
  QObject::connect(&silence, &QTimer::timeout, reply, [fail] { fail(Exchange::Failure::timeout); });
  QTimer* silenceTimer = &silence;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [=] {
    // The signal can come more than once; only the first one with a status counts.
    if (!guarded || result->failure != Exchange::Failure::none || *headersSeen) return;
    const QVariant status = guarded->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    *headersSeen = true;
    result->status = status.toInt();
    result->location = guarded->rawHeader("location");
    silenceTimer->start(limits.silence);
    bool known = false;
    const qint64 announced = guarded->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // An announced length over the limit ends the exchange before the body is loaded. A body
    // without a length is caught by the running count in the next handler.
    if (!limits.headOnly && known && announced > limits.maxBody) {
      fail(Exchange::Failure::tooLarge);
    } else if (limits.headOnly) {
      // The answer is its status and location; nothing of the body is wanted.
      silenceTimer->stop();
      // This abort is a success: `headersSeen` is already set, so the code after the wait returns
      // the status and location despite the cancelled reply.
      guarded->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
    if (!guarded || result->failure != Exchange::Failure::none || limits.headOnly) return;
    result->body += guarded->readAll();
    if (result->body.size() > limits.maxBody) {
      fail(Exchange::Failure::tooLarge);
      return;
    }
    silenceTimer->start(limits.silence);
  });
  silence.start(limits.start);
  // A reply may be finished already, and then there is no signal left to wait for. The wait has no
  // limit of its own, because the timer aborts the reply.
  if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  silence.stop();
  if (result->failure != Exchange::Failure::none) co_return *result;
  if (limits.headOnly && *headersSeen) co_return *result;
  // Picks up bytes that no readyRead delivered, which is why the size is tested once more.
  if (reply->isOpen()) result->body += reply->readAll();
  if (result->body.size() > limits.maxBody) {
    result->failure = Exchange::Failure::tooLarge;
    result->body.clear();
    co_return *result;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status means no HTTP answer at all, for example after a failed name lookup or a refused
  // connection.
  if (!status.isValid() || (reply->error() != QNetworkReply::NoError && !*headersSeen)) {
    result->failure = Exchange::Failure::transport;
    result->errorText = reply->errorString();
    co_return *result;
  }
  // Qt numbers connection and proxy errors below ContentAccessDenied and those made from an HTTP
  // status from there on. The first kind fails the exchange, the second keeps its status.
  if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
    // The connection broke in the middle of the body.
    result->failure = Exchange::Failure::transport;
    result->errorText = reply->errorString();
    co_return *result;
  }
  result->status = status.toInt();
  result->location = reply->rawHeader("location");
  co_return *result;
}

QNetworkAccessManager& networkOf(QNetworkAccessManager* given) {
  return given ? *given : core::ToolHttpClient::shared()->network();
}

}  // namespace

TikTokAuthorSearchDataSource::TikTokAuthorSearchDataSource(Options options) : options_(std::move(options)) {}

// Recognises an author without the network: in a TikTok address the first path segment starting
// with "@", otherwise a text that is an @handle as a whole. A TikTok address without such a
// segment gives nothing.
std::optional<TikTokAuthorSearchResult> TikTokAuthorSearchDataSource::exactAuthorFromInput(const QString& input,
                                                                                           const TikTokSiteHosts& hosts) {
  const QString trimmed = input.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QString handle;
  const QUrl url = addressOf(trimmed);
  if (url.isValid() && !url.host().isEmpty() && hosts.isTikTokHost(url.host().toLower())) {
    for (const QString& segment : pathSegments(url)) {
      if (segment.startsWith(QLatin1Char('@'))) {
        handle = segment.mid(1);
        break;
      }
    }
  } else if (const QRegularExpressionMatch match = atHandlePattern().match(trimmed); match.hasMatch()) {
    handle = match.captured(1);
  }
  // The handle from an address has not met the pattern yet, so "@a" in a path is refused here for
  // its length.
  if (handle.isEmpty() || !handlePattern().match(handle).hasMatch()) return std::nullopt;
  return authorOfHandle(handle, hosts);
}

// The text sent to the search: the bare handle if the input names an author, else the trimmed
// input less one leading "@". "@" alone gives an empty keyword, which search() refuses.
QString TikTokAuthorSearchDataSource::normalizedKeyword(const QString& input, const TikTokSiteHosts& hosts) {
  if (const std::optional<TikTokAuthorSearchResult> exact = exactAuthorFromInput(input, hosts)) return exact->uniqueId;
  QString keyword = input.trimmed();
  if (keyword.startsWith(QLatin1Char('@'))) keyword.remove(0, 1);
  return keyword;
}

// Keeps scheme, host and port of an endpoint. A text without a scheme parses to an empty host and
// so gets the default root.
QString TikTokAuthorSearchDataSource::siteRootOf(const QString& endpoint) {
  const QUrl url(endpoint.trimmed());
  if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("https://www.tikwm.com");
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::StripTrailingSlash);
}

QCoro::Task<Result<QString>> TikTokAuthorSearchDataSource::resolveShortLink(QString input) const {
  const QString trimmed = input.trimmed();
  const TikTokSiteHosts& hosts = options_.hosts;
  // Text that is no short link passes through unchanged, so search() can call this for any input.
  if (!isShortLink(trimmed, hosts)) co_return Result<QString>::success(trimmed);
  QUrl current(trimmed, QUrl::StrictMode);
  const QString outside = QStringLiteral("TikTok short link redirected outside TikTok");
  // With a limit of 3, passes 0 to 3 check four addresses but only passes 0 to 2 send a request;
  // the last pass can still accept an address that names an author.
  for (int pass = 0; pass <= kMaxShortLinkHops; ++pass) {
    // Tested before each request, so a redirect to a foreign host is refused without being
    // contacted.
    if (!isTikTokAddress(current, hosts)) co_return Result<QString>::failure(searchError(outside));
    const QString text = current.toString(QUrl::FullyEncoded);
    if (exactAuthorFromInput(text, hosts)) co_return Result<QString>::success(text);
    if (pass == kMaxShortLinkHops) {
      co_return Result<QString>::failure(searchError(QStringLiteral("TikTok short link had too many redirects")));
    }
    QNetworkRequest request(current);
    request.setRawHeader("Accept", "text/html,application/xhtml+xml");
    // Asks for a single byte, as the redirect's header is all that matters.
    request.setRawHeader("Range", "bytes=0-0");
    request.setRawHeader("User-Agent", kUserAgent);
    const Exchange answer =
        co_await runExchange(networkOf(options_.network), request, {options_.hopLimit, options_.hopLimit, 0, true});
    if (answer.failure == Exchange::Failure::timeout) {
      co_return Result<QString>::failure(searchError(QStringLiteral("TikTok short link timed out")));
    }
    if (answer.failure != Exchange::Failure::none) {
      co_return Result<QString>::failure(
          searchError(QStringLiteral("TikTok short link could not be resolved: ") + answer.errorText));
    }
    static const QList<int> redirects{301, 302, 303, 307, 308};
    // A 200 or 206 fails too: a page that neither redirects nor names an author leads no further.
    if (!redirects.contains(answer.status)) {
      co_return Result<QString>::failure(
          searchError(QStringLiteral("TikTok short link returned HTTP ") + QString::number(answer.status)));
    }
    if (answer.location.trimmed().isEmpty()) co_return Result<QString>::failure(searchError(outside));
    // A Location may be relative, so it is resolved against the address that sent it.
    current = current.resolved(QUrl::fromEncoded(answer.location.trimmed()));
  }
  co_return Result<QString>::failure(searchError(QStringLiteral("TikTok short link had too many redirects")));
}

QCoro::Task<Page> TikTokAuthorSearchDataSource::search(QString input, qint64 cursor) const {
  const Result<QString> resolved = co_await resolveShortLink(input);
  if (resolved.isFailure()) co_return Page::failure(resolved.exceptionOrNull());
  const QString text = resolved.dataOrThrow();
  const TikTokSiteHosts& hosts = options_.hosts;
  const std::optional<TikTokAuthorSearchResult> exact = exactAuthorFromInput(text, hosts);
  const QString keyword = normalizedKeyword(text, hosts);
  if (keyword.isEmpty()) co_return Page::failure(searchError(QStringLiteral("A search query is required")));

  // A negative cursor starts from the beginning.
  const qint64 requestCursor = std::max<qint64>(0, cursor);
  const QString root = options_.tikwmRoot ? options_.tikwmRoot() : QStringLiteral("https://www.tikwm.com");
  QUrl url(root + QStringLiteral("/api/user/search"));
  QUrlQuery query;
  // Encoded beforehand, because QUrlQuery would leave signs such as "+" or a ready "%26" as they
  // are: "a&b" goes out as "a%26b" and stays one value.
  query.addQueryItem(QStringLiteral("keywords"), QString::fromLatin1(QUrl::toPercentEncoding(keyword)));
  query.addQueryItem(QStringLiteral("count"), QString::number(kPageSize));
  query.addQueryItem(QStringLiteral("cursor"), QString::number(requestCursor));
  url.setQuery(query);
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("Referer", (root + QLatin1Char('/')).toUtf8());
  request.setRawHeader("User-Agent", kUserAgent);
  const Exchange answer = co_await runExchange(networkOf(options_.network), request,
                                               {options_.responseStartLimit, options_.silenceLimit, options_.maxBody, false});
  if (answer.failure != Exchange::Failure::none) {
    // The named author can be shown without the service, so a failed request still gives a result.
    if (exact) co_return Page::success(exactPage(*exact));
    switch (answer.failure) {
      case Exchange::Failure::timeout:
        co_return Page::failure(searchError(QStringLiteral("TikTok search timed out")));
      case Exchange::Failure::tooLarge:
        co_return Page::failure(searchError(QStringLiteral("TikTok search response was too large")));
      default:
        co_return Page::failure(searchError(QStringLiteral("TikTok search failed: ") + answer.errorText));
    }
  }
  if (answer.status != 200) {
    if (exact) co_return Page::success(exactPage(*exact));
    co_return Page::failure(searchError(QStringLiteral("TikTok search returned HTTP ") + QString::number(answer.status)));
  }
  co_return readAnswer(answer.body, requestCursor, exact, hosts);
}

// Makes the page from a body that came with status 200. An unreadable body or a code other than 0
// fails even when `exact` is set; that author replaces only an empty list.
Page TikTokAuthorSearchDataSource::readAnswer(const QByteArray& body, qint64 requestCursor,
                                              const std::optional<TikTokAuthorSearchResult>& exact,
                                              const TikTokSiteHosts& hosts) {
  AnswerReader::Root root;
  if (!AnswerReader(body).read(root)) {
    return Page::failure(searchError(QStringLiteral("TikTok search returned invalid data")));
  }
  const std::optional<qint64> code = AnswerReader::integer(root.code);
  if (!code || *code != 0 || !root.hasData) {
    return Page::failure(searchError(QStringLiteral("TikTok search is temporarily unavailable")));
  }
  const AnswerReader::Data& data = root.data;
  TikTokAuthorSearchPage page;
  QSet<QString> seen;
  seen.reserve(qsizetype(data.items.size()));
  page.authors.reserve(qsizetype(data.items.size()));
  for (const AnswerReader::Item& item : data.items) {
    TikTokAuthorSearchResult author;
    if (!authorOf(item, hosts, author)) continue;
    const QString key = author.uniqueId.toLower();
    // Handles differing only in case are one author, and the first row is kept.
    if (seen.contains(key)) continue;
    seen.insert(key);
    page.authors.append(std::move(author));
  }
  const std::optional<qint64> next = AnswerReader::integer(data.cursor);
  // Without a usable cursor the next one is counted on: a request at 20 that kept 7 rows gives 27.
  page.nextCursor = next ? *next : requestCursor + page.authors.size();
  if (page.authors.isEmpty() && exact) return Page::success(exactPage(*exact));
  // More is offered only on a JSON true, with rows to show and a cursor that moved on. If a
  // request at 20 is answered with cursor 20, this is false, or a caller loading page after page
  // would ask for the same one forever.
  page.hasMore = data.hasMore.kind == AnswerReader::Scalar::Kind::boolean && data.hasMore.flag &&
                 !page.authors.isEmpty() && requestCursor < page.nextCursor;
  return Page::success(std::move(page));
}

}  // namespace app::tiktok
