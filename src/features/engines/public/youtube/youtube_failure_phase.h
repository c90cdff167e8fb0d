#pragma once

// Telling a 403 of the media transfer apart from the other 403s in yt-dlp's output. Only the media
// transfer can be cured by a fresh stream locator or a restart; a 403 while fetching subtitles or
// thumbnails, or a post-processing failure whose text happens to contain "403", must not start a
// recovery.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>

namespace app::engines {

struct YtDlpException;

// Watches the output lines of one yt-dlp process attempt, in order. The engine makes one per
// attempt and copies mediaHttp403() into the failure's details when the attempt fails.
class YouTubeFailurePhase final {
 public:
  // The phases as texts.
  static constexpr char kExtraction[] = "extraction";
  static constexpr char kMedia[] = "media";
  static constexpr char kAuxiliary[] = "auxiliary";
  static constexpr char kPostprocessing[] = "postprocessing";

  // A new observer in the phase "extraction".
  YouTubeFailurePhase();

  // Feeds one output line (stdout or stderr, as it came).
  void observe(const QString& line);

  // Whether the remembered error line is an HTTP 403 of the media transfer.
  bool mediaHttp403() const;

  const QString& phase() const { return phase_; }
  // The last line that began with "error:", trimmed and lower-cased.
  const std::optional<QString>& lastErrorLine() const { return lastErrorLine_; }
  // The phase in which that line arrived.
  const std::optional<QString>& errorPhase() const { return errorPhase_; }

 private:
  QString phase_;
  std::optional<QString> lastErrorLine_;
  std::optional<QString> errorPhase_;
};

// When a YouTube 403 happened, measured by transfer progress. The retry paths wait for a
// stream-locator refresh after a mid-transfer 403 and switch the authentication mode after one
// before any byte arrived.
enum class YouTubeHttp403Phase { beforeTransfer, midTransfer, notApplicable };

// "beforeTransfer", "midTransfer", "notApplicable", for logs.
QString name(YouTubeHttp403Phase phase);

// The phase of a failed attempt. `ranUnderYouTubeAttempt`: the attempt ran under a YouTube attempt
// plan; `looksLikeHttp403`: the failure's "looks_like_http_403" detail; the two byte counts are the
// partial-file and yt-dlp intermediate bytes reported for the attempt.
YouTubeHttp403Phase classifyYouTubeHttp403Phase(bool ranUnderYouTubeAttempt, bool looksLikeHttp403, qint64 partialBytes,
                                                qint64 intermediateBytes);

// The same, with the 403 flag read from the failure's details; only a boolean true counts.
YouTubeHttp403Phase classifyYouTubeHttp403Phase(bool ranUnderYouTubeAttempt, const YtDlpException& failure,
                                                qint64 partialBytes, qint64 intermediateBytes);

}  // namespace app::engines
