/*
 * Turns free-form failure text from tools, servers and the operating system into one
 * DownloadErrorCode, and picks the lines of a tool's output that explain a failure.
 * classifyMessage first tries exact markers and prefixes on the text as given, then lower-cases
 * it, strips echoed paths and links, and walks a long chain of tests in which the first hit wins.
 * The order of that chain is therefore part of the result: moving a test can change the code of a
 * text that holds several phrases. Phrases meant for lower-cased text must be written in lower
 * case themselves. The single-question functions on the class ask the same component tests, so
 * they stay in step with the chain.
 */
#include "features/downloads/records/download_error_classifier.h"

#include "core/errors/exception.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <bitset>
#include <initializer_list>

// Failure texts come from tools, servers and users' file names: every search below must stay
// linear in the text, whatever it holds. Patterns that could backtrack over a long line are
// replaced by plain scans that find the same matches.

namespace app::downloads {
namespace download_error_rules {
namespace {

using Code = DownloadErrorCode;
using Phrases = std::initializer_list<QStringView>;

// No options are set: matching is case-sensitive, "^" means the start of the whole text and not of
// a line, and \d takes ASCII digits only. Patterns in lower case are therefore for text that has
// been lower-cased.
QRegularExpression pattern(QStringView source) { return QRegularExpression(source.toString()); }

// ---- patterns, each compiled once on first use ----

const QRegularExpression& mediaProcessFailure() {
  // A local static is initialised once even when several threads arrive together. The capitals
  // show that this one runs on the text as given. The exit number is required: "Media packaging
  // failed (exit -1)" matches, the same words without it do not.
  static const QRegularExpression re = pattern(
      u"(?:Could not probe media|Media output processing failed|Media packaging failed|Content editing failed|"
      u"Content concatenation failed|Required subtitle editing failed|Local chapter splitting failed|"
      u"Content boundary lookup failed) \\(exit -?\\d+\\)");
  return re;
}
const QRegularExpression& nativeHttpStatusPrefix() {
  // The colon must follow the three digits directly: "HTTP_503: busy" yields 503, while a named
  // kind such as "HTTP_404_NOT_FOUND:" does not match.
  static const QRegularExpression re = pattern(u"^HTTP_(\\d{3}):");
  return re;
}
// The opening of `(?:path|dest) = '...' (os error`; the rest is found by a scan.
const QRegularExpression& echoedPathOpening() {
  static const QRegularExpression re = pattern(u"\\b(?:path|dest) = '");
  return re;
}
const QRegularExpression& echoedPath() {
  // Ends at the next apostrophe, so a path that contains one is only partly covered. The form
  // before "(os error" is handled by a scan for that reason.
  static const QRegularExpression re = pattern(u"\\b(?:path|dest) = '[^'\\n]*'");
  return re;
}
const QRegularExpression& echoedUrl() {
  // Stops at quotes and closing brackets as well as at spaces (\x22 is the double quote), so the
  // punctuation around a link survives the replacement.
  static const QRegularExpression re = pattern(u"https?://[^\\s'\\x22<>)\\]]+");
  return re;
}
const QRegularExpression& winErrorPattern() {
  // Python writes "[WinError 5]"; the pattern sees it lower-cased and captures 5. The bracket word
  // matters, because it selects the Windows table instead of the POSIX one.
  static const QRegularExpression re = pattern(u"\\[winerror\\s+(\\d+)\\]");
  return re;
}
const QRegularExpression& pythonErrnoPattern() {
  static const QRegularExpression re = pattern(u"\\[errno\\s+(\\d+)\\]");
  return re;
}
const QRegularExpression& nativeOsErrorPattern() {
  static const QRegularExpression re = pattern(u"\\(os error (\\d+)\\)");
  return re;
}
const QRegularExpression& ioErrnoPattern() {
  static const QRegularExpression re = pattern(u"\\berrno\\s*=\\s*(\\d+)\\b");
  return re;
}
const QRegularExpression& standalone403Pattern() {
  // The lookarounds demand a number of its own: "error 403:" matches, 1403 and 4030 do not.
  static const QRegularExpression re = pattern(u"(?<!\\d)403(?!\\d)");
  return re;
}
const QRegularExpression& standaloneGatewayStatusPattern() {
  // Covers 502, 503 and 504. 500 has the stricter pattern below, which wants "http error",
  // "status" or "error" right before it, so "read 500 bytes" does not count.
  static const QRegularExpression re = pattern(u"(?<!\\d)50[234](?!\\d)");
  return re;
}
const QRegularExpression& standalone500PhrasePattern() {
  static const QRegularExpression re = pattern(u"(?:http error|status|error)\\s+500(?!\\d)");
  return re;
}
const QRegularExpression& wsaTimedOutCode() {
  static const QRegularExpression re = pattern(u"(?<!\\d)10060(?!\\d)");
  return re;
}
const QRegularExpression& timeoutFlagPattern() {
  // Matches a command-line option such as "--socket-timeout". The lookbehind leaves "read-timeout"
  // alone, since there the hyphen follows a letter.
  static const QRegularExpression re = pattern(u"(?<![\\w-])-{1,2}[a-z0-9_-]*timeout[a-z0-9_-]*");
  return re;
}
const QRegularExpression& drmWord() {
  // Unlike \b, these lookarounds treat an underscore as a boundary, so "drm_key" counts while
  // "hdrmax" does not.
  static const QRegularExpression re = pattern(u"(?<![a-z0-9])drm(?![a-z0-9])");
  return re;
}
const QRegularExpression& wsaNetworkDownCode() {
  // The number has to follow "[winerror " or "os error ", so the same digits in a byte count or an
  // id decide nothing.
  static const QRegularExpression re = pattern(u"(?:\\[winerror\\s+|\\bos error\\s+)(?:10050|10051)(?!\\d)");
  return re;
}
const QRegularExpression& wsaConnectionLostCode() {
  static const QRegularExpression re =
      pattern(u"(?:\\[winerror\\s+|\\bos error\\s+)(?:10052|10053|10054|10065|11001|11002|11004)(?!\\d)");
  return re;
}
const QRegularExpression& wsaConnectionRefusedCode() {
  // Accepted without a lead-in word, as long as it is not part of a longer number.
  static const QRegularExpression re = pattern(u"(?<!\\d)10061(?!\\d)");
  return re;
}
// The errno half of "socketexception ... errno = 110"; searched from the end of the first
// "socketexception", which finds what "socketexception[\s\S]*\berrno..." finds without the
// backtracking over the whole text.
const QRegularExpression& socketTimeoutErrnoTail() {
  static const QRegularExpression re = pattern(u"\\berrno\\s*=\\s*(?:60|110|10060)\\b");
  return re;
}
const QRegularExpression& urlPattern() {
  // Runs to the next white space, taking closing quotes and brackets along. It serves text meant
  // for display, where losing a bracket is harmless to the result.
  static const QRegularExpression re = pattern(u"https?://\\S+");
  return re;
}
// A quoted run without a line break that holds "/" or "\". The part before the first slash
// excludes slashes, so a run without its closing quote is given up in one pass.
const QRegularExpression& quotedPathPattern() {
  static const QRegularExpression re =
      pattern(u"'[^'\\n/\\\\]*[/\\\\][^'\\n]*'|\"[^\"\\n/\\\\]*[/\\\\][^\"\\n]*\"");
  return re;
}
// yt-dlp's words for a body that ended before its announced length.
const QRegularExpression& shortBodyPattern() {
  static const QRegularExpression re = pattern(u"downloaded \\d+ bytes, expected \\d+ bytes");
  return re;
}
const QRegularExpression& ffmpegProgressLine() {
  // Run on single trimmed lines, so "^" is the start of a line here.
  static const QRegularExpression re = pattern(u"^(frame|size)=");
  return re;
}

// ---- phrase lists ----

constexpr Phrases kDiskPhrases{u"no space left", u"disk full", u"enospc", u"not enough disk space",
                               u"not enough space"};
// These three lists are searched both in the whole cleaned text and in the message of an "(os
// error: ...)" group, so a phrase added here takes effect in both places.
constexpr Phrases kPermissionPhrases{u"permission denied",       u"eacces",
                                     u"access denied",           u"access is denied",
                                     u"operation not permitted", u"no write permission to the destination folder"};
// Names that are too long count as path problems too, next to missing files and folders.
constexpr Phrases kPathPhrases{u"no such file or directory",
                               u"path not found",
                               u"directory does not exist",
                               u"directory not found",
                               u"destination folder is missing",
                               u"path is too long",
                               u"path too long",
                               u"filename too long",
                               u"file name too long",
                               u"filename or extension is too long",
                               u"enametoolong"};

// A text with the set of its adjacent character pairs (hashed), so that a phrase whose first,
// middle or last pair is missing is ruled out without a search. The phrase lists are long and
// most lines hold none of them.
class Haystack {
 public:
  explicit Haystack(const QString& text) : text_(text) {
    const QChar* chars = text.constData();
    // Sets one bit for each neighbouring pair. The signed index matters: for an empty text last is
    // -1 and the loop does not run.
    for (qsizetype i = 0, last = text.size() - 1; i < last; ++i) pairs_.set(pairHash(chars[i], chars[i + 1]));
  }

  const QString& text() const { return text_; }

  // A clear bit proves that the pair is absent; a set bit may be a collision, so the real search
  // still follows. For "timeout" (n 7, middle 3) the pairs tested are "ti", "ut" and "me". Phrases
  // shorter than two characters go straight to the search.
  bool has(QStringView phrase) const {
    const qsizetype n = phrase.size();
    if (n >= 2) {
      const qsizetype middle = n / 2;
      if (!pairs_.test(pairHash(phrase[0], phrase[1])) || !pairs_.test(pairHash(phrase[n - 2], phrase[n - 1])) ||
          !pairs_.test(pairHash(phrase[middle - 1], phrase[middle]))) {
        return false;
      }
    }
    return text_.contains(phrase);
  }

 private:
  static std::size_t pairHash(QChar first, QChar second) {
    // The mask must stay one below the size of the bitset. "dr" gives 100 * 131 + 114 = 13214, bit
    // 926; the multiplier makes the order count, as "rd" lands on bit 2746.
    return (std::size_t{first.unicode()} * 131u + second.unicode()) & 4095u;
  }

  // A reference, not a copy: the text must outlive the index. Callers therefore keep the
  // lower-cased text in a named local instead of passing a temporary.
  const QString& text_;
  std::bitset<4096> pairs_;
};

bool matchesAny(const Haystack& text, Phrases phrases) {
  for (const QStringView phrase : phrases) {
    if (text.has(phrase)) return true;
  }
  return false;
}

// The phrases may stand anywhere and in any order. An empty list would be true here and false in
// matchesAny.
bool matchesAll(const Haystack& text, Phrases phrases) {
  for (const QStringView phrase : phrases) {
    if (!text.has(phrase)) return false;
  }
  return true;
}

bool matches(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }

// The number of the first match of `re` (group 1) that fits 64 bits; a larger number counts as no
// match at all.
std::optional<qint64> firstNumber(const QRegularExpression& re, const QString& text) {
  QRegularExpressionMatchIterator it = re.globalMatch(text);
  // In "[errno 99999999999999999999] ... [errno 28]" the first number overflows and is passed
  // over, so the result is 28.
  while (it.hasNext()) {
    bool ok = false;
    const qint64 number = it.next().capturedView(1).toLongLong(&ok);
    if (ok) return number;
  }
  return std::nullopt;
}

// Lone surrogates become U+FFFD: the pattern engine refuses a subject that is not valid UTF-16.
QString withoutLoneSurrogates(const QString& text) {
  const qsizetype size = text.size();
  QString fixed;
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = text.at(i);
    if (!c.isSurrogate()) continue;
    // A proper pair is stepped over as a whole; otherwise its second half would look like a lone
    // surrogate in the next round.
    if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
      ++i;
      continue;
    }
    // The copy is made at the first lone surrogate only, and a null string means none was found.
    // One unit replaces one unit, so positions in both texts stay the same.
    if (fixed.isNull()) fixed = text;
    fixed[i] = QChar::ReplacementCharacter;
  }
  return fixed.isNull() ? text : fixed;
}

// ---- tables ----

std::optional<Code> posixCode(qint64 number) {
  // Kept apart from the Windows table because the same number can differ between them: 32 is
  // permissionDenied there and unknown here. A number not listed gives nothing, which leaves the
  // decision to the caller.
  switch (number) {
    case 1:
    case 13:
    case 30:
      return Code::permissionDenied;
    case 2:
    case 20:
    case 36:
    case 63:
      return Code::pathNotFound;
    case 28:
    case 69:
    case 122:
      return Code::diskFull;
    default:
      return std::nullopt;
  }
}

std::optional<Code> windowsCode(qint64 number) {
  // 28 means a full disk in the POSIX table and has no entry here, so choosing the wrong table
  // loses the answer or gives a false one.
  switch (number) {
    case 5:
    case 19:
    case 32:
    case 33:
      return Code::permissionDenied;
    case 2:
    case 3:
    case 123:
    case 206:
      return Code::pathNotFound;
    case 112:
    case 39:
      return Code::diskFull;
    default:
      return std::nullopt;
  }
}

// ---- cleaning ----

// `\b(?:path|dest) = '[^\n]*?' \(os error` replaced by "path = <path> (os error": each opening is
// paired with the first "' (os error" after it on its line. The positions of the next closing
// and the next line break are kept, so the text is read once.
QString withoutEchoedPathsBeforeOsError(const QString& text) {
  static constexpr QStringView closing = u"' (os error";
  const QRegularExpression& opening = echoedPathOpening();
  QString out;
  qsizetype copied = 0;
  qsizetype from = 0;
  qsizetype nextClosing = -2;  // -2: not searched yet
  qsizetype nextBreak = -2;
  for (;;) {
    const QRegularExpressionMatch open = opening.match(text, from);
    if (!open.hasMatch()) break;
    const qsizetype start = open.capturedStart();
    const qsizetype inside = open.capturedEnd();
    // Searched again only when the remembered closing lies before this opening. That is what keeps
    // the work linear with many openings.
    if (nextClosing != -1 && nextClosing < inside) nextClosing = text.indexOf(closing, inside);
    // No closing after this opening means none after any later one either, so the loop can end.
    if (nextClosing == -1) break;
    if (nextBreak != -1 && nextBreak < inside) nextBreak = text.indexOf(QLatin1Char('\n'), inside);
    // The nearest closing is on a later line and belongs to other text. The search restarts one
    // character on, so later openings still get their chance.
    if (nextBreak != -1 && nextBreak < nextClosing) {
      from = start + 1;
      continue;
    }
    // "dest = 'c:/it's here' (os error 2)" becomes "path = <path> (os error 2)": the apostrophe
    // inside the name does no harm, and the number stays readable for the later tests.
    out += QStringView(text).mid(copied, start - copied);
    out += u"path = <path> (os error";
    copied = from = nextClosing + closing.size();
  }
  // A replacement always moves copied past 0, so 0 means the text is unchanged.
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

// Steps 7 on see the lower-cased text without echoed paths and links: a word inside a file name
// or a URL must not decide the code.
QString withoutEchoedText(const QString& lower) {
  QString text = lower;
  if (text.contains(u"path = '") || text.contains(u"dest = '")) {
    // Must run before the plain pattern below. That one would stop at the apostrophe in "it's" and
    // leave the rest of the file name in the text.
    text = withoutEchoedPathsBeforeOsError(text);
    text.replace(echoedPath(), QStringLiteral("path = <path>"));
  }
  // The short contains() spares texts without a link the run of the pattern.
  if (text.contains(u"http")) text.replace(echoedUrl(), QStringLiteral("<url>"));
  return text;
}

// ---- component tests ----

bool membershipRequired(const Haystack& lower) {
  return matchesAny(lower, {u"available to this channel's members", u"available to members of this channel",
                            u"this video is available to members", u"members-only", u"members only",
                            u"join this channel to get access", u"requires channel membership",
                            u"channel membership required"});
}

bool potRequiredWithoutProvider(const Haystack& lower) {
  // All three are needed. "Requested format is not available" by itself stays a matter for the
  // later format test.
  return matchesAll(lower, {u"po token", u"not provided", u"requested format is not available"});
}

bool youTubeSessionExpired(const Haystack& lower) {
  return lower.has(u"youtube_session_expired:") || lower.has(u"youtube account cookies are no longer valid") ||
         matchesAll(lower, {u"youtube", u"cookies are no longer valid", u"rotated in the browser"});
}

bool ambiguousYoutubeUnavailable(const Haystack& lower) {
  // A word that names the real reason vetoes the match. "This video is not available in your
  // country" holds "country", so it is not ambiguous and can reach the geo-restriction test.
  return lower.has(u"this video is not available") &&
         !matchesAny(lower, {u"video unavailable", u"removed", u"deleted", u"private", u"copyright", u"country",
                             u"region", u"no longer available"});
}

bool tikTokBotWall(const Haystack& text) {
  return text.has(u"tiktok") &&
         matchesAny(text, {u"unexpected response from webpage request", u"unable to extract universal data for rehydration"});
}

std::optional<Code> fileSystemCodeFromText(const QString& lower) {
  // The first bracket form found decides, even if its table lacks the number: "[winerror 999]"
  // gives nothing, and a later "[errno 28]" is not consulted.
  if (const std::optional<qint64> number = firstNumber(winErrorPattern(), lower)) return windowsCode(*number);
  if (const std::optional<qint64> number = firstNumber(pythonErrnoPattern(), lower)) return posixCode(*number);
  if (const std::optional<qint64> number = firstNumber(nativeOsErrorPattern(), lower)) {
    // Only disk-full numbers count in this form. "(os error 2)" decides nothing here and the
    // search goes on.
    if (posixCode(*number) == Code::diskFull) return Code::diskFull;
  }
  if (lower.contains(u"os error")) {
    if (const std::optional<qint64> number = firstNumber(ioErrnoPattern(), lower)) return posixCode(*number);
  }
  return std::nullopt;
}

std::optional<Code> osErrorMessageCode(const QString& text, std::optional<qint64> errorNumber) {
  const Haystack message(text);
  // Words outrank the number: "permission denied" with number 2 is permissionDenied, not
  // pathNotFound. The number helps when the message is in wording or a language the lists do not
  // know.
  if (matchesAny(message, kPermissionPhrases)) return Code::permissionDenied;
  if (matchesAny(message, kPathPhrases)) return Code::pathNotFound;
  if (matchesAny(message, kDiskPhrases)) return Code::diskFull;
  if (errorNumber) return posixCode(*errorNumber);
  return std::nullopt;
}

// The first "(os error: <message>[, errno = <n>])" of the text. A run that ends in a "," not
// followed by the errno fails, and so does every opening before that ",", so the scan moves on
// past it.
std::optional<Code> classifyOsError(const QString& text) {
  static constexpr QStringView opening = u"(os error: ";
  static constexpr QStringView errnoLead = u", errno = ";
  const qsizetype size = text.size();
  qsizetype from = 0;
  for (;;) {
    const qsizetype start = text.indexOf(opening, from);
    if (start < 0) return std::nullopt;
    const qsizetype body = start + opening.size();
    qsizetype end = body;
    while (end < size && text.at(end) != QLatin1Char(',') && text.at(end) != QLatin1Char(')')) ++end;
    // Neither "," nor ")" up to the end of the text, so a later opening could not be completed
    // either.
    if (end == size) return std::nullopt;
    const QString message = text.mid(body, end - body);
    // The form without a number. In "(os error: no space left on device, errno = 28)" the message
    // ends at the comma instead, and 28 is read below.
    if (text.at(end) == QLatin1Char(')')) return osErrorMessageCode(message, std::nullopt);
    if (QStringView(text).mid(end).startsWith(errnoLead)) {
      const qsizetype digits = end + errnoLead.size();
      qsizetype after = digits;
      while (after < size && text.at(after).isDigit() && text.at(after).unicode() < 128) ++after;
      // At least one digit and then ")" directly; anything else, or a number beyond 64 bits, sends
      // the scan on.
      if (after > digits && after < size && text.at(after) == QLatin1Char(')')) {
        bool ok = false;
        const qint64 number = QStringView(text).mid(digits, after - digits).toLongLong(&ok);
        if (ok) return osErrorMessageCode(message, number);
      }
    }
    from = end;
  }
}

bool matchesTimeout(const Haystack& text) {
  // An echoed option that names a time-out ("--socket-timeout 10") is not one.
  QString stripped;
  // Refers to stripped, which is declared before it and so outlives it. The pointer below switches
  // between the two indexes without copying either.
  std::optional<Haystack> strippedIndex;
  const Haystack* checked = &text;
  // Only a text with "timeout" in it can hold such an option, so others keep the index they came
  // with.
  if (text.has(u"timeout")) {
    stripped = text.text();
    stripped.replace(timeoutFlagPattern(), QStringLiteral(" "));
    checked = &strippedIndex.emplace(stripped);
  }
  // With the option removed, "--socket-timeout 10" alone is no time-out, while "--socket-timeout
  // 10: read timed out" still is. The last four phrases are the Windows semaphore time-out message
  // in Chinese (both scripts), Japanese and Korean.
  return matches(wsaTimedOutCode(), checked->text()) ||
         matchesAny(*checked, {u"timeoutexception", u"timed out", u"timeout", u"connection timed out",
                               u"interrupted the download before it finished", u"wsaetimedout", u"信号灯超时",
                               u"信號燈逾時", u"セマフォがタイムアウトしました", u"세마포 시간이 초과되었습니다"});
}

bool matchesSocketTimeout(const QString& text) {
  static constexpr QStringView word = u"socketexception";
  const qsizetype at = text.indexOf(word);
  return at >= 0 && socketTimeoutErrnoTail().match(text, at + word.size()).hasMatch();
}

bool matchesServerError(const Haystack& text) {
  if (matches(standalone500PhrasePattern(), text.text())) return true;
  // The number needs one of these words somewhere in the text: "http error 503" is a server error,
  // "503 items" is not.
  if (matches(standaloneGatewayStatusPattern(), text.text()) &&
      matchesAny(text, {u"http", u"server", u"status", u"error"})) {
    return true;
  }
  return matchesAny(text, {u"internal server error", u"bad gateway", u"service unavailable", u"conflicting range",
                           u"downloaded file is empty", u"requested range not satisfiable"});
}

bool matchesAccessDenied(const Haystack& text) {
  // The same safeguard as for gateway numbers: a lone 403, perhaps a count, is not enough.
  if (matches(standalone403Pattern(), text.text()) && matchesAny(text, {u"http", u"forbidden", u"status", u"error"})) {
    return true;
  }
  return text.has(u"http") && text.has(u"forbidden");
}

bool matchesFacebookCookieRequired(const Haystack& text) {
  return text.has(u"facebook") && text.has(u"cannot parse data") &&
         matchesAny(text, {u"login required", u"please log in", u"use --cookies", u"cookies are needed", u"sign in",
                           u"login_required", u"checkpoint", u"access denied", u"session has expired",
                           u"session expired"});
}

// For these codes a site that wants a login can look like a broken extractor or a server fault.
// The code alone is not enough, so the text must also hold one of the telling phrases; other codes
// give false.
bool isAmbiguousAuthWallFailure(Code code, const Haystack& lower) {
  switch (code) {
    case Code::unknown:
    case Code::extractorOutdated:
      return matchesAny(lower, {u"cannot parse data", u"unable to extract video data", u"unable to extract data"});
    case Code::serverError:
      return tikTokBotWall(lower);
    default:
      return false;
  }
}

// yt-dlp's words for a transfer whose server sent its headers and then nothing: the partial file
// it wanted to keep was never written, so what it reports is a missing ".part" file.
bool stalledTransfer(const Haystack& text) {
  // The lower-cased form of stalledTransferDetail(). The two must be changed together, or a stored
  // detail is no longer recognised as a stall.
  if (text.has(u"transfer stalled: the server sent its headers and then no data")) return true;
  return text.has(u"unable to download video data") &&
         matchesAny(text, {u"no such file or directory", u"[errno 2]"});
}

// A server that answered with an empty body: yt-dlp never wrote its partial file and reports
// the rename of a ".part" file that does not exist, which reads like a missing folder.
bool emptyAnswer(const Haystack& text) {
  // The lower-cased form of emptyAnswerDetail(), bound to it in the same way.
  if (text.has(u"the server sent an empty file")) return true;
  // The apostrophe after ".part" ties the match to a quoted file name that ends there.
  return text.has(u"unable to rename file") && text.has(u".part'") &&
         matchesAny(text, {u"no such file or directory", u"[errno 2]"});
}

// The server closed the connection in the middle of a body: the bytes so far arrived, the rest
// never did. Python's IncompleteRead and yt-dlp's own short-body check both say so.
bool droppedTransfer(const Haystack& text) {
  return text.has(u"incompleteread(") || text.has(u"connection broken") ||
         (text.has(u"bytes read") && text.has(u"more expected")) ||
         (text.has(u"bytes, expected") && matches(shortBodyPattern(), text.text()));
}

// A reset that cut a transfer already under way, as opposed to a refused connection.
bool droppedConnection(const Haystack& text) {
  // A broken body is enough by itself. A reset also needs words showing that data was being
  // fetched, because it can happen before the first byte as well.
  if (droppedTransfer(text)) return true;
  return matchesAny(text, {u"unable to download video data", u"got error:"}) &&
         matchesAny(text, {u"connection reset", u"connectionreseterror", u"econnreset", u"remote end closed connection"});
}

// A proxy that wants credentials; not the site's sign-in.
bool proxyAuthRequired(const Haystack& text) {
  return matchesAny(text, {u"proxy authentication required", u"http error 407", u"status 407"});
}

struct NativePrefix {
  QStringView prefix;
  Code code;
};

// The native engine's failure kinds, tried in this order.
constexpr NativePrefix kNativePrefixes[]{
    {u"RESUME_TARGET_INVALID", Code::pathNotFound},
    {u"ONE_SHOT_POST_REPLAY_BLOCKED", Code::browserContextRequired},
    {u"HTTP_REDIRECT_LIMIT", Code::contentUnavailable},
    {u"HTTP_REDIRECT_INVALID", Code::contentUnavailable},
    {u"HTTP_410_GONE", Code::videoNotFound},
    {u"HTTP_429_ONE_SHOT_POST", Code::browserContextRequired},
    {u"HTTP_429_TOO_MANY_REQUESTS", Code::rateLimited},
    {u"HTTP_404_NOT_FOUND", Code::videoNotFound},
    {u"RANGE_MISMATCH", Code::contentUnavailable},
    {u"RANGE_NOT_HONORED", Code::contentUnavailable},
    {u"INVALID_MEDIA_RESPONSE", Code::contentUnavailable},
    {u"INCOMPLETE_RESPONSE", Code::networkTimeout},
    {u"ONE_SHOT_POST_STREAM_FAILED", Code::browserContextRequired},
};

// Receives three digits at most. 404 gives videoNotFound; what is left below 500, such as 302 or
// 416, gives contentUnavailable, and 500 upwards gives serverError.
Code nativeStatusCode(int status) {
  if (status == 401 || status == 403) return Code::accessDenied;
  if (status == 404 || status == 410) return Code::videoNotFound;
  if (status == 429) return Code::rateLimited;
  if (status < 500) return Code::contentUnavailable;
  return Code::serverError;
}

// Steps 1 to 6: markers and prefixes on the text exactly as given.
std::optional<Code> classifyRaw(const QString& raw, const Haystack& lower) {
  if (raw.contains(u"YOUTUBE_POT_UNAVAILABLE:")) return Code::potUnavailable;
  if (potRequiredWithoutProvider(lower)) return Code::potUnavailable;
  if (matches(mediaProcessFailure(), raw)) return Code::ffmpegError;
  // Handled outside the table because this prefix has two outcomes: the words after it may show
  // that a channel membership is missing.
  if (raw.startsWith(u"HTTP_403_FORBIDDEN:")) {
    return membershipRequired(lower) ? Code::membershipRequired : Code::accessDenied;
  }
  for (const NativePrefix& native : kNativePrefixes) {
    // The size is checked before at() so that a text consisting of the bare prefix is not read
    // past its end. The colon makes the prefix a whole name.
    if (raw.startsWith(native.prefix) && raw.size() > native.prefix.size() &&
        raw.at(native.prefix.size()) == QLatin1Char(':')) {
      return native.code;
    }
  }
  // Reached when no named kind matched, so a plain "HTTP_503: busy" is judged by its number.
  if (raw.startsWith(u"HTTP_")) {
    const QRegularExpressionMatch status = nativeHttpStatusPrefix().match(raw);
    if (status.hasMatch()) return nativeStatusCode(status.capturedView(1).toInt());
  }
  return std::nullopt;
}

// Steps 7 to 48 on the cleaned text; `lower` serves the tests that read the whole text as given.
Code classifyCleaned(const Haystack& text, const Haystack& lower) {
  if (matchesAny(text, {u"circuit breaker open", u"circuit breaker half-open"})) return Code::circuitBreakerOpen;
  // Has to precede the path phrases: "unable to download video data: [errno 2] no such file or
  // directory" would otherwise become pathNotFound. The empty-answer test on the next line stands
  // here for the same reason.
  if (stalledTransfer(text)) return Code::networkTimeout;
  if (emptyAnswer(text)) return Code::serverError;
  // "Proxy authentication required" contains "authentication", which the login test further down
  // would take for the site's own sign-in.
  if (proxyAuthRequired(text)) return Code::connectionRefused;
  // Before the disk and file tests: a dropped body is transient whatever else the line echoes.
  if (droppedTransfer(text)) return Code::networkTimeout;
  if (const std::optional<Code> code = classifyOsError(text.text())) return *code;
  // Early, because a full disk also surfaces as a failed merge or conversion: "postprocessing: no
  // space left" is diskFull, not ffmpegError.
  if (matchesAny(text, kDiskPhrases)) return Code::diskFull;
  // Asks the uncleaned text, since "youtube" may occur only inside a link that cleaning has
  // replaced by "<url>".
  if (youTubeSessionExpired(lower)) return Code::loginRequired;
  if (text.has(u"[youtube]") && ambiguousYoutubeUnavailable(lower)) return Code::serverError;
  // Before the format test: when a text also says "requested format is not available", the missing
  // runtime is kept as the cause.
  if (matchesAny(text, {u"n challenge solving failed", u"signature solving failed", u"external javascript runtime",
                        u"no usable javascript runtime", u"could not find any usable javascript",
                        u"jsruntimeunavailable", u"requires the javascript runtime"})) {
    return Code::jsRuntimeUnavailable;
  }
  // Before the login and permission tests, because "could not copy chrome cookie database:
  // permission denied" is about the browser's cookies and not the download folder.
  if (matchesAny(text, {u"could not copy chrome cookie database", u"could not copy edge cookie database",
                        u"could not copy brave cookie database", u"could not copy vivaldi cookie database",
                        u"could not copy opera cookie database", u"could not copy chromium cookie database",
                        u"could not copy firefox cookie database", u"could not copy safari cookie database",
                        u"could not copy cookie database", u"unsupported browser", u"unable to load cookies from",
                        u"failed to decrypt with dpapi", u"failed to decrypt cookie", u"failed to decrypt cookies",
                        u"cryptunprotectdata", u"no such table: meta"})) {
    return Code::cookieDbLocked;
  }
  // "Sign in to confirm you're not a bot" also contains "sign in"; tested later, it would end as
  // loginRequired.
  if (text.has(u"not a bot")) return Code::botWall;
  if (tikTokBotWall(text)) return Code::botWall;
  if (matchesAny(text, {u"certificate_verify_failed", u"handshakeexception", u"decryption_failed_or_bad_record_mac",
                        u"bad record mac", u"bad certificate", u"tlsexception", u"ssl error",
                        u"certificate has expired", u"unable to get local issuer certificate",
                        u"eof occurred in violation of protocol", u"unexpected_eof_while_reading"})) {
    return Code::sslError;
  }
  if (text.has(u"processexception") && (text.has(u"yt-dlp") || text.has(u"yt_dlp"))) {
    return Code::ytdlpBinaryMissing;
  }
  // Both time-out tests come before the general "socketexception" phrase below, which would report
  // "socketexception ... errno = 110" as networkOffline.
  if (matchesSocketTimeout(text.text())) return Code::networkTimeout;
  if (matchesTimeout(text)) return Code::networkTimeout;
  // A reset shares the code of a refused connection here. One that broke off a body in a
  // recognised way has already left as networkTimeout.
  if (matchesAny(text, {u"connection refused", u"connection reset", u"connectionreseterror",
                        u"connectionabortederror", u"remotedisconnected", u"error sending request",
                        u"request or response body error", u"error decoding response body", u"connection aborted",
                        u"remote end closed connection", u"connection closed", u"dns resolution", u"dns lookup",
                        u"getaddrinfo", u"nodename nor servname provided", u"name or service not known",
                        u"temporary failure in name resolution", u"econnrefused", u"econnreset",
                        u"wsaeconnrefused"})) {
    return Code::connectionRefused;
  }
  // The numbers still decide when the words around them are not in English.
  if (matches(wsaConnectionRefusedCode(), text.text())) return Code::connectionRefused;
  if (matches(wsaConnectionLostCode(), text.text())) return Code::connectionRefused;
  // "socketexception" says little by itself, so the narrower causes go first: "socketexception:
  // connection refused" is connectionRefused.
  if (matchesAny(text, {u"socketexception", u"networkexception", u"no internet", u"network is unreachable",
                        u"no address associated", u"failed host lookup", u"network error"})) {
    return Code::networkOffline;
  }
  if (matches(wsaNetworkDownCode(), text.text())) return Code::networkOffline;
  if (matchesAll(text, {u"bytes read", u"more expected", u"giving up after"})) return Code::networkTimeout;
  if (text.has(u"page needs to be reloaded")) return Code::serverError;
  if (matchesServerError(text)) return Code::serverError;
  // "throttl" is a stem that covers both "throttled" and "throttling".
  if (matchesAny(text, {u"too many requests", u"http error 429", u"status 429", u"rate limit", u"rate-limit",
                        u"throttl", u"please wait a few minutes"})) {
    return Code::rateLimited;
  }
  if (membershipRequired(text)) return Code::membershipRequired;
  // With its colon this is an explicit marker, so "login required: http error 403" is
  // loginRequired although the next test would call it accessDenied.
  if (text.has(u"login required:")) return Code::loginRequired;
  if (matchesAccessDenied(text)) return Code::accessDenied;
  // Some of its words, such as "session expired", are missing from the general login list, so they
  // count only together with the Facebook phrases.
  if (matchesFacebookCookieRequired(text)) return Code::loginRequired;
  // Before the login list: "sign in to confirm your age" holds "sign in" as well.
  if (matchesAny(text, {u"age restrict", u"age-restrict", u"age gate", u"age verification", u"confirm your age"})) {
    return Code::ageRestricted;
  }
  // Holds broad words such as "premium", "authentication" and "sign in". Tests for narrower causes
  // that share these words must stay above it.
  if (matchesAny(text, {u"login required",
                        u"no usable login session",
                        u"log in for access",
                        u"please log in",
                        u"sign in",
                        u"authentication",
                        u"private video",
                        u"cookies are needed",
                        u"fresh cookies (not necessarily logged in) are needed",
                        u"use --cookies-from-browser",
                        u"use --cookies",
                        u"use cookies",
                        u"pass cookies",
                        u"does not look like a netscape format cookies file",
                        u"could not find opera cookies database",
                        u"could not find chrome cookies database",
                        u"could not find firefox cookies database",
                        u"could not find browser cookies database",
                        u"premium",
                        u"requires payment",
                        u"requires a subscription",
                        u"subscriber only",
                        u"checkpoint required"})) {
    return Code::loginRequired;
  }
  if (matchesAny(text, {u"geo restrict", u"geo-restrict", u"available in your country", u"geographically restricted",
                        u"blocked in your"})) {
    return Code::geoRestricted;
  }
  // "This video is unavailable" ends here, while "video unavailable" has no "is" and goes on to
  // videoNotFound.
  if (matchesAny(text, {u"this live event will begin", u"premieres in", u"premiere will begin",
                        u"live stream recording is not available", u"copyright", u"dmca", u"terms of service",
                        u"community guidelines", u"content is not available", u"removed by the uploader",
                        u"taken down", u"is unavailable", u"has been removed", u"drm protected",
                        u"has been terminated", u"account terminated", u"no downloadable content",
                        u"no files were downloaded"})) {
    return Code::contentUnavailable;
  }
  if (matches(drmWord(), text.text())) return Code::contentUnavailable;
  if (matchesAny(text, {u"requested format", u"format not available", u"format is not available",
                        u"no video formats found", u"restricted low-quality"})) {
    return Code::formatUnavailable;
  }
  if (matchesAny(text, {u"http error 404", u"http error 410", u"video unavailable", u"not a valid url",
                        u"is not a valid url", u"video not found", u"page not found", u"this video has been removed",
                        u"this video is no longer available", u"unsupported url", u"content not found"})) {
    return Code::videoNotFound;
  }
  // Late on purpose of the order: a text that also names a login, a region or a removal has been
  // given that code already.
  if (text.has(u"unable to extract")) return Code::extractorOutdated;
  // A capture cut at its limit says nothing about the cause; later words are its truncated tail.
  if (text.has(u"-byte capture limit")) return Code::unknown;
  // Must precede the path phrases, since "no such file or directory: yt-dlp" contains one of them.
  // The last two entries are marks of the PyInstaller start-up code.
  if (matchesAny(text, {u"contained_process_spawn_failed", u"yt-dlp not found", u"yt-dlp binary",
                        u"no such file or directory: yt-dlp", u"cannot find yt-dlp", u"failed to execute yt-dlp",
                        u"[pyi-", u"pyi_rth_"})) {
    return Code::ytdlpBinaryMissing;
  }
  if (text.has(u"decompression resulted in return code") && text.has(u"failed to extract")) {
    return Code::ytdlpBinaryMissing;
  }
  if (matchesAny(text, {u"exec format error", u"bad cpu type", u"cannot execute binary file"})) {
    return Code::binaryNotAvailable;
  }
  // General file phrases come late because many messages carry them, yet before the ffmpeg test:
  // "ffmpeg error: permission denied" is permissionDenied.
  if (matchesAny(text, kPermissionPhrases)) return Code::permissionDenied;
  if (matchesAny(text, kPathPhrases)) return Code::pathNotFound;
  if (matchesAny(text, {u"postprocessor", u"postprocessing", u"post-processing", u"ffmpegerror", u"ffmpeg not found",
                        u"ffmpeg error", u"ffmpeg: error", u"ffmpeg or avconv", u"ffmpeg process", u"merging formats",
                        u"merge exceeded", u"ffmpeg merge", u"conversion failed", u"recode to ",
                        u"ffprobe is required", u"interrupted during conversion"})) {
    return Code::ffmpegError;
  }
  // Bare error numbers are the last resort, used when no phrase above matched.
  return fileSystemCodeFromText(text.text()).value_or(Code::unknown);
}

bool startsWithError(QStringView line) { return line.startsWith(u"ERROR:"); }

QString withoutPathsAndUrls(const QString& output) {
  QString text = withoutLoneSurrogates(output);
  // Tools rewrite a progress line with a carriage return; a space keeps the pieces apart on one
  // line.
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (text.contains(QLatin1Char('\'')) || text.contains(QLatin1Char('"'))) {
    // Quoted runs go first: a quoted path or link becomes '' as a whole, while a quoted word
    // without a slash, such as 'best', stays. The link pattern then handles those without quotes.
    text.replace(quotedPathPattern(), QStringLiteral("''"));
  }
  if (text.contains(u"http")) text.replace(urlPattern(), QStringLiteral("<url>"));
  return text;
}

}  // namespace
}  // namespace download_error_rules

DownloadErrorCode DownloadErrorClassifier::classifyMessage(const QString& text) {
  const QString raw = download_error_rules::withoutLoneSurrogates(text);
  // Named on purpose: the index on the next line refers to this string and must not outlive it.
  const QString lower = raw.toLower();
  const download_error_rules::Haystack lowerIndex(lower);
  // Runs first because the markers and native prefixes are in capitals, which the lower-cased text
  // has lost.
  if (const std::optional<DownloadErrorCode> code = download_error_rules::classifyRaw(raw, lowerIndex)) return *code;
  const QString cleaned = download_error_rules::withoutEchoedText(lower);
  // Nothing was stripped, so the existing index serves both roles and no second one is built.
  if (cleaned == lower) return download_error_rules::classifyCleaned(lowerIndex, lowerIndex);
  return download_error_rules::classifyCleaned(download_error_rules::Haystack(cleaned), lowerIndex);
}

DownloadErrorCode DownloadErrorClassifier::classify(const core::Exception& error) {
  // There is no socket exception carrying an OS code here: network failures reach us as text.
  if (const auto* fileSystem = dynamic_cast<const core::FileSystemException*>(&error)) {
    if (fileSystem->osError()) {
      // The number carried by the exception goes before its wording. A number the table does not
      // list falls through to the text.
      if (const auto code = fileSystemErrorCodeFor(fileSystem->errorCode())) return *code;
    }
  }
  return classifyMessage(error.toString());
}

DownloadErrorCode DownloadErrorClassifier::classify(const std::shared_ptr<const core::Exception>& error) {
  return error ? classify(*error) : DownloadErrorCode::unknown;
}

// Works on trimmed lines: finds the last "ERROR:" record, adds the one before it or some context
// when the last is only a general closing remark, and removes paths and links from the result.
// Output without such a record is returned whole, cleaned the same way.
QString DownloadErrorClassifier::failureLineOf(const QString& output) {
  QStringList lines = output.split(QLatin1Char('\n'));
  for (QString& line : lines) line = line.trimmed();

  struct Record {
    qsizetype index;
    QString text;
  };
  // Only the last two records are ever read.
  std::optional<Record> last;
  std::optional<Record> previous;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines.at(i);
    if (!download_error_rules::startsWithError(line)) continue;
    Record record{i, line};
    // 6 is the length of "ERROR:".
    if (QStringView(line).mid(6).trimmed().isEmpty()) {
      // A bare "ERROR:" whose explanation follows on a line of its own.
      for (qsizetype j = i + 1; j < lines.size(); ++j) {
        if (lines.at(j).isEmpty()) continue;
        // The next line with text supplies the explanation, unless it opens a record of its own;
        // then this one stays bare.
        if (!download_error_rules::startsWithError(lines.at(j))) record.text = QStringLiteral("ERROR: ") + lines.at(j);
        break;
      }
    }
    // Shifts the window by one: after records A, B and C, previous is B and last is C.
    previous = std::move(last);
    last = std::move(record);
  }
  if (!last) return download_error_rules::withoutPathsAndUrls(output);

  QStringList parts{last->text};
  const QString lowerLast = last->text.toLower();
  const bool ffmpegExit = lowerLast.contains(u"ffmpeg exited with code");
  // Both phrases only report that work stopped; the record before them is the likelier place for
  // the cause.
  if ((ffmpegExit || lowerLast.contains(u"unable to continue")) && previous) parts.prepend(previous->text);
  if (ffmpegExit) {
    QStringList context;
    // Walks upwards from the record and keeps at most three useful lines. Prepending restores
    // their order: "a", "b", "frame= 10", "c" before the error gives a, b, c.
    for (qsizetype i = last->index - 1; i >= 0 && context.size() < 3; --i) {
      const QString& line = lines.at(i);
      if (line.isEmpty() || download_error_rules::startsWithError(line) || download_error_rules::ffmpegProgressLine().match(line).hasMatch()) {
        continue;
      }
      context.prepend(line);
    }
    parts = context + parts;
  }
  return download_error_rules::withoutPathsAndUrls(parts.join(QLatin1Char('\n')));
}

std::optional<DownloadErrorCode> DownloadErrorClassifier::fileSystemCodeFromMessage(const QString& text) {
  // Looks at numbers only, so "permission denied" without one gives nothing.
  return download_error_rules::fileSystemCodeFromText(download_error_rules::withoutLoneSurrogates(text).toLower());
}

std::optional<DownloadErrorCode> DownloadErrorClassifier::fileSystemErrorCodeFor(std::optional<qint64> osErrorCode,
                                                                                  std::optional<bool> windows) {
  if (!osErrorCode) return std::nullopt;
  // The POSIX table applies unless windows is true: 5 gives permissionDenied with true and nothing
  // without it.
  return windows.value_or(false) ? download_error_rules::windowsCode(*osErrorCode) : download_error_rules::posixCode(*osErrorCode);
}

bool DownloadErrorClassifier::isYouTubeSessionExpired(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::youTubeSessionExpired(download_error_rules::Haystack(lower));
}

QString DownloadErrorClassifier::stalledTransferDetail() {
  // Recognised again by isStalledTransfer() and by the classifier, which compare it without regard
  // to case.
  return QStringLiteral("Transfer stalled: the server sent its headers and then no data");
}

bool DownloadErrorClassifier::isStalledTransfer(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::stalledTransfer(download_error_rules::Haystack(lower));
}

QString DownloadErrorClassifier::emptyAnswerDetail() { return QStringLiteral("The server sent an empty file"); }

bool DownloadErrorClassifier::isEmptyAnswer(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::emptyAnswer(download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::isDroppedConnection(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::droppedConnection(download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::isProxyAuthRequired(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::proxyAuthRequired(download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::isMembershipRequired(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::membershipRequired(download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::isPotRequiredWithoutProvider(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::potRequiredWithoutProvider(download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::isAmbiguousYoutubeUnavailable(const QString& text) {
  const QString lower = text.toLower();
  return download_error_rules::ambiguousYoutubeUnavailable(download_error_rules::Haystack(lower));
}

// Unlike offersSignInButton(), this leaves botWall out; for the other codes the two agree.
bool DownloadErrorClassifier::shouldOfferLogin(DownloadErrorCode code, const QString& text, bool canSignIn) {
  if (!canSignIn) return false;
  if (code == DownloadErrorCode::loginRequired) return true;
  const QString lower = text.toLower();
  return download_error_rules::isAmbiguousAuthWallFailure(code, download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::offersSignInButton(DownloadErrorCode code, const QString& text, bool canSignIn) {
  if (!canSignIn) return false;
  if (code == DownloadErrorCode::loginRequired || code == DownloadErrorCode::botWall) return true;
  // Lower-casing and indexing are put off until the code alone has not settled the question.
  const QString lower = text.toLower();
  return download_error_rules::isAmbiguousAuthWallFailure(code, download_error_rules::Haystack(lower));
}

bool DownloadErrorClassifier::isAuthResolvableAfterLogin(DownloadErrorCode code, const QString& text) {
  if (code == DownloadErrorCode::loginRequired || code == DownloadErrorCode::cookieDbLocked) return true;
  // Passes true because the question is whether a login could help, not whether the site has one
  // to offer. A locked cookie database is added above since the button test does not know it.
  return offersSignInButton(code, text, true);
}

}  // namespace app::downloads
