#pragma once

// Stand-ins for yt-dlp and gallery-dl that answer a few made-up sources, written into a folder
// by the test. Both refuse a command line that is out of order: the link must come last, right
// after "--", and every option before it must be one the readers use, given once. A refused run
// prints "ERROR: bad command line: <why>" and exits with 2, so a reader that builds its command
// wrongly fails where the test can see it.
//
// yt-dlp answers:
//   https://www.youtube.com/@agewall/videos   behind an age wall: 45 videos only with --cookies
//   https://www.youtube.com/@agewall/shorts   3 shorts; /streams: none; /about: the channel
//   https://www.youtube.com/@agewall/playlists  the playlists "PLtrips" (3 videos) and "PLfood" (2)
//   https://www.youtube.com/playlist?list=PL… those playlists
//   https://www.tiktok.com/@dancer            an author of 25 posts
//   https://www.tiktok.com/@brokenauthor      "Unable to extract secondary user ID"
// gallery-dl answers Instagram profiles (a failure as its JSON dump writes it: an error record,
// exit status 0):
//   https://www.instagram.com/private.ann/posts/  HTTP 401 (sign-in required)
//   https://www.instagram.com/gone.user/posts/    HTTP 404
//   https://www.instagram.com/<any other>/posts/  6 posts
//
// Pictures are https links to a closed loopback port, so every picture fails to load.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::testing {

struct FakeSourceToolRun {
  QString tool;  // "yt-dlp" or "gallery-dl"
  QStringList arguments;
  // For --cookies: the file's permission bits as the tool found them (octal, "600"), or
  // "missing".
  std::optional<QString> cookieMode;
  bool refused = false;
  QString refusal;
};

class FakeSourceTools final {
 public:
  // Writes both tools into `folder` (which must exist).
  explicit FakeSourceTools(const QString& folder);

  QString folder() const { return folder_; }
  QString ytDlpPath() const { return folder_ + QStringLiteral("/yt-dlp"); }
  QString galleryDlPath() const { return folder_ + QStringLiteral("/gallery-dl"); }

  // Every run so far, in order (version and help runs left out).
  QList<FakeSourceToolRun> runs() const;
  // The runs whose link contains `part`.
  QList<FakeSourceToolRun> runsFor(const QString& part) const;
  void clearRuns() const;

  // A cookie file as the built-in browser's lease gives one: owner-only, in `folder`.
  static QString writeCookieFile(const QString& folder);

 private:
  QString folder_;
};

}  // namespace app::testing
