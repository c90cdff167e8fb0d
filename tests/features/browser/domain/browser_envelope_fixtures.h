#pragma once

// Hand-offs as the in-page agent writes them: one valid object per recipe kind, for the tests to
// change one member at a time.

#include "features/browser/domain/entities/browser_download_envelope.h"

#include <nlohmann/json.hpp>

#include <string>

namespace app::browser::testing {

using Json = nlohmann::ordered_json;

inline constexpr char kIntentId[] = "intent_0123456789abcdef01234567";
inline constexpr char kAnalysisId[] = "analysis_89abcdef0123456789abcdef";

// A direct MP4 in video mode, recipe schema 1.
inline Json directHandoff() {
  return Json::parse(R"({
    "intent": {
      "schemaVersion": 1, "type": "DownloadIntent",
      "intentId": "intent_0123456789abcdef01234567",
      "analysisId": "analysis_89abcdef0123456789abcdef",
      "candidateId": "candidate_00000000000000000000000a",
      "catalogRevision": 7,
      "selection": {"mode": "video", "videoOptionId": "opt_0000000000000000000000b1", "audioOptionIds": [],
                    "container": "mp4", "operation": "remux", "trim": null},
      "recipeCompatibility": {"recipeSchema": 1, "analyzerId": "page-media", "analyzerVersion": "2.4.1+b7",
                              "requiredDownloaderCapabilities": ["http-range"]},
      "userGestureId": "gesture_fedcba9876543210fedcba98"
    },
    "recipe": {"kind": "direct", "sourceUrl": "https://cdn.example.test/clip.mp4", "mimeType": "video/mp4",
               "pageUrl": "https://example.test/watch/1", "headers": {"Referer": "https://example.test/watch/1"},
               "title": "  Clip one  "}
  })");
}

// A yt-dlp format pick on a YouTube watch page, recipe schema 2.
inline Json ytdlpHandoff(const std::string& video = "137", const std::string& audio = "140") {
  Json handoff = directHandoff();
  handoff["intent"]["recipeCompatibility"]["recipeSchema"] = 2;
  handoff["intent"]["selection"]["audioOptionIds"] = Json::array({"aud-1"});
  handoff["recipe"] = Json::parse(R"({"kind": "ytdlp", "sourceUrl": "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                      "mimeType": null, "pageUrl": "https://www.youtube.com/watch?v=dQw4w9WgXcQ"})");
  handoff["recipe"]["videoFormatId"] = video;
  handoff["recipe"]["audioFormatIds"] = Json::array({audio});
  return handoff;
}

// Media the page resolved: a video stream and a separate audio stream.
inline Json resolvedHandoff() {
  Json handoff = directHandoff();
  handoff["intent"]["recipeCompatibility"]["recipeSchema"] = 2;
  handoff["recipe"] = Json::parse(R"({"kind": "resolved", "sourceUrl": "https://media.example.test/v.mp4",
    "mimeType": "video/mp4", "pageUrl": "https://example.test/p/1", "videoFormatId": "v1",
    "audioFormatIds": ["a1"], "audioSourceUrls": ["https://media.example.test/a.m4a"],
    "audioMimeType": "audio/mp4", "videoCodec": "avc1.64001f", "audioCodec": "mp4a.40.2"})");
  return handoff;
}

// The member at a JSON pointer ("/recipe/headers"), created when missing.
inline Json& at(Json& handoff, const char* pointer) { return handoff[Json::json_pointer(pointer)]; }

inline BrowserDownloadEnvelope envelopeOf(const Json& handoff) {
  auto parsed = BrowserDownloadEnvelope::fromJson(handoff);
  if (parsed.isFailure()) {
    ADD_FAILURE() << "refused: " << parsed.exceptionOrNull()->toString().toStdString();
    return {};
  }
  return parsed.dataOrThrow();
}

}  // namespace app::browser::testing
