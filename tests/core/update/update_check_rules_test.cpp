/*
 * Pins the rules that decide whether an update is offered and what is said about it: version
 * comparison, reading changelogs from JSON, the validity of an offer's metadata and the choice of
 * release notes. None of these tests needs a network or a file. The offer tests start from one
 * valid response and change it, so a differing result comes from that change alone.
 */
#include "core/update/update_check_response.h"
#include "core/update/update_check_rules.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(IsNewerVersionTest, ComparesTheFirstThreeNumbers) {
  struct Case {
    const char* candidate;
    const char* installed;
    bool newer;
  };
  // Missing numbers count as zero: 2.0 beats 1.9.9, and an empty version loses to 0.0.1. Parts
  // after the third are ignored. A suffix spoils only the number it hangs on, so 1.2.4-beta does
  // not beat 1.2.3, yet 1.3.0-beta beats 1.2.9 because the second number has already decided.
  const QList<Case> cases{
      {"1.10.0", "1.9.9", true},
      {"2.0", "1.9.9", true},
      {"1.2.3", "1.2.3.4", false},
      {"1.2.3.9", "1.2.3", false},
      {"1.2.4-beta", "1.2.3", false},
      {"1.3.0-beta", "1.2.9", true},
      {"v2.0.0", "1.0.0", false},
      {"1.2.3", "1.2.3", false},
      {"1.2.2", "1.2.3", false},
      {"", "0.0.1", false},
      {"0.0.1", "", true},
      {"1.2.4+12", "1.2.3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNewerVersion(QString::fromLatin1(c.candidate), QString::fromLatin1(c.installed)), c.newer)
        << c.candidate << " against " << c.installed;
  }
}

TEST(ParseChangelogsTest, KeepsTextMembersOfAnObjectOnly) {
  using Json = nlohmann::ordered_json;
  // The number under fr is dropped without failing the rest, and the key PT keeps its case.
  EXPECT_EQ(parseChangelogs(Json::parse(R"({"de":"Neu","fr":3,"PT":"Novo"})")),
            (QMap<QString, QString>{{QStringLiteral("de"), QStringLiteral("Neu")}, {"PT", QStringLiteral("Novo")}}));
  // Without a text member the result is no value at all, not an empty map.
  for (const char* none : {R"(["de","Neu"])", "{}", R"({"de":1,"fr":2})", "null", R"("de")"}) {
    EXPECT_FALSE(parseChangelogs(Json::parse(none)).has_value()) << none;
  }
}

UpdateCheckResponse validOffer() {
  UpdateCheckResponse offer;
  offer.update_available = true;
  offer.version = QStringLiteral("2.0.0");
  offer.download_url = QStringLiteral("https://releases.example/app.tar.zst");
  offer.checksum = QString(64, QLatin1Char('a'));
  return offer;
}

TEST(UpdateCheckResponseTest, AnOfferIsValidOnlyWithAnHttpsAddressAndAWholeSha256) {
  struct Case {
    const char* name;
    void (*change)(UpdateCheckResponse&);
    bool valid;
  };
  // Spaces around the checksum are tolerated, a line break inside is not: inserted at 32 it makes
  // 65 characters, although 64 of them are still valid digits.
  const QList<Case> cases{
      {"as made", [](UpdateCheckResponse&) {}, true},
      {"checksum with spaces around", [](UpdateCheckResponse& o) { o.checksum = "  " + o.checksum + " "; }, true},
      {"upper-case checksum and scheme",
       [](UpdateCheckResponse& o) {
         // Neither the hex digits nor the URL scheme depend on case.
         o.checksum = QString(64, QLatin1Char('F'));
         o.download_url = "HTTPS://releases.example/a";
       },
       true},
      {"no update", [](UpdateCheckResponse& o) { o.update_available = false; }, false},
      {"blank version", [](UpdateCheckResponse& o) { o.version = "  "; }, false},
      {"plain http", [](UpdateCheckResponse& o) { o.download_url = "http://releases.example/a"; }, false},
      {"a file address", [](UpdateCheckResponse& o) { o.download_url = "file:///tmp/a"; }, false},
      {"no host", [](UpdateCheckResponse& o) { o.download_url = "https:///a"; }, false},
      {"no address", [](UpdateCheckResponse& o) { o.download_url.clear(); }, false},
      {"63 digits", [](UpdateCheckResponse& o) { o.checksum.chop(1); }, false},
      {"65 digits", [](UpdateCheckResponse& o) { o.checksum += "a"; }, false},
      {"algorithm prefix", [](UpdateCheckResponse& o) { o.checksum = "sha256:" + o.checksum; }, false},
      {"not hexadecimal", [](UpdateCheckResponse& o) { o.checksum[10] = QLatin1Char('g'); }, false},
      {"a line break inside", [](UpdateCheckResponse& o) { o.checksum.insert(32, "\n"); }, false},
  };
  for (const Case& c : cases) {
    UpdateCheckResponse offer = validOffer();
    c.change(offer);
    EXPECT_EQ(offer.hasValidArtifactMetadata(), c.valid) << c.name;
  }
}

TEST(UpdateCheckResponseTest, NotesFollowTheLocalesLanguageThenEnglish) {
  UpdateCheckResponse offer = validOffer();
  offer.changelogs = {{QStringLiteral("de"), QStringLiteral("Neu")}, {QStringLiteral("en"), QStringLiteral("New")}};
  offer.release_notes = QStringLiteral("Release notes");
  EXPECT_EQ(offer.notesFor(QStringLiteral("de_DE")), QStringLiteral("Neu"));
  // Only the language part of the locale counts, trimmed and without regard to case, and a hyphen
  // separates the region as well as an underscore does.
  EXPECT_EQ(offer.notesFor(QStringLiteral(" DE-at ")), QStringLiteral("Neu"));
  EXPECT_EQ(offer.notesFor(QStringLiteral("fr")), QStringLiteral("New"));

  offer.changelogs = {{QStringLiteral("en"), QStringLiteral("New")}};
  EXPECT_EQ(offer.notesFor(QStringLiteral("de_DE")), QStringLiteral("New"));

  offer.changelogs.clear();
  EXPECT_EQ(offer.notesFor(QStringLiteral("de_DE")), QStringLiteral("Release notes"));
  // The plain release notes count as English: localizedNotesFor gives them to en_GB but nothing to
  // fr, whereas notesFor falls back to them for de_DE too.
  EXPECT_EQ(offer.localizedNotesFor(QStringLiteral("en_GB")), QStringLiteral("Release notes"));
  EXPECT_FALSE(offer.localizedNotesFor(QStringLiteral("fr")).has_value());

  // Blank text counts as absent, in the changelogs as well as in the release notes.
  offer.changelogs = {{QStringLiteral("de"), QStringLiteral("  ")}};
  EXPECT_EQ(offer.notesFor(QStringLiteral("de")), QStringLiteral("Release notes"));
  offer.release_notes = QStringLiteral(" ");
  EXPECT_FALSE(offer.notesFor(QStringLiteral("en")).has_value());
}

}  // namespace
}  // namespace app::core
