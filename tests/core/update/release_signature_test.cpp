/*
 * Follows a release manifest from raw bytes to an update offer: the minisign signature is checked
 * against the trusted keys, the JSON is read for one platform, and a version becomes an offer only
 * if it is newer than the installed one. Signatures are made during the run by MinisignKey, so the
 * fixture needs the minisign program, while the parsing tests do not. ReleaseKeyRing is the state
 * the steps share: a verified comment that names a successor key adds it to the ring, so the order
 * of calls within a test matters. The network test sends the same data through local servers.
 */
#include "core/network/http_client.h"
#include "core/update/release_manifest.h"
#include "core/update/release_manifest_source.h"
#include "core/update/release_signature.h"
#include "core/update/release_trust.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>

#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

using testing::MinisignKey;

// Each test gets its own folder for the keys it makes, told apart by the name given to
// MinisignKey. Looking for the program first turns a missing tool into one clear message instead
// of a row of failed signatures.
class ReleaseSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty()) << "minisign is not installed";
    ASSERT_TRUE(dir_.isValid());
  }
  QTemporaryDir dir_;
};

TEST_F(ReleaseSignatureTest, AFileSignedByATrustedKeyVerifiesWithItsTrustedComment) {
  const MinisignKey key(dir_.path(), QStringLiteral("current"));
  const QByteArray manifest = R"({"version":"2.0.0"})";
  const auto verified =
      verifyMinisign(manifest, key.sign(manifest, QStringLiteral("release 2.0.0")), {key.publicKey()});
  ASSERT_TRUE(verified.isSuccess()) << verified.toString().toStdString();
  EXPECT_EQ(verified.dataOrThrow().signer, key.publicKey());
  EXPECT_EQ(verified.dataOrThrow().trustedComment, QStringLiteral("release 2.0.0"));
  // The comment has no next_key field, so verification succeeds without a successor.
  EXPECT_FALSE(verified.dataOrThrow().nextKey.has_value());
}

TEST_F(ReleaseSignatureTest, ALargeFileIsCheckedPieceByPieceAsTheWholeOfIt) {
  const MinisignKey key(dir_.path(), QStringLiteral("current"));
  // 3 MiB and 17 bytes, or 3145745, so the smaller piece sizes do not divide it: pieces of 1 MiB
  // leave a last one of 17 bytes, and pieces of 4093 leave one of 2321.
  QByteArray artifact(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats only every 251 bytes, so a piece skipped, repeated or out of place changes
  // the digest; a file of equal bytes would hide a swap.
  for (qsizetype i = 0; i < artifact.size(); ++i) artifact[i] = static_cast<char>((i * 131) % 251);
  const QByteArray signature = key.sign(artifact, QStringLiteral("artifact"));
  // The last size hands over the whole file at once, the reference for the other two.
  for (const qsizetype piece : {qsizetype(1) << 20, qsizetype(4093), artifact.size()}) {
    MinisignHasher hasher;
    // sliced() requires the range to lie inside the view, so the last piece is cut to what is
    // left.
    for (qsizetype at = 0; at < artifact.size(); at += piece) hasher.add(QByteArrayView(artifact).sliced(at, std::min(piece, artifact.size() - at)));
    EXPECT_TRUE(verifyMinisignDigest(hasher.digest(), signature, {key.publicKey()}).isSuccess()) << piece;
  }
  MinisignHasher flipped;
  QByteArray changed = artifact;
  // A single bit in the middle of the file, well away from both ends, must change the digest.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
  flipped.add(changed);
  EXPECT_TRUE(verifyMinisignDigest(flipped.digest(), signature, {key.publicKey()}).isFailure());
  // One byte short of the 64-byte digest that minisign signs.
  EXPECT_TRUE(verifyMinisignDigest(QByteArray(63, '\0'), signature, {key.publicKey()}).isFailure());
}

TEST_F(ReleaseSignatureTest, EveryAlteredOrForeignSignatureIsRefused) {
  const MinisignKey key(dir_.path(), QStringLiteral("current"));
  const MinisignKey stranger(dir_.path(), QStringLiteral("stranger"));
  const QByteArray manifest = R"({"version":"2.0.0"})";
  const QByteArray signature = key.sign(manifest, QStringLiteral("release 2.0.0"));
  // By line: 0 is the untrusted comment, 1 the signature in base64, 2 the trusted comment, 3 the
  // signature that covers that comment.
  QList<QByteArray> lines = signature.split('\n');

  QByteArray flippedData = manifest;
  // Turns the "e" of "version" into "d", so the text keeps its length and is still valid JSON.
  flippedData[3] = static_cast<char>(flippedData[3] ^ 0x01);
  QByteArray flippedSignature = QByteArray::fromBase64(lines[1]);
  // The decoded line holds 2 algorithm bytes, 8 bytes of key id and then the signature. Byte 20
  // lies in the signature, so the key id still matches and the cryptographic check itself has to
  // refuse it.
  flippedSignature[20] = static_cast<char>(flippedSignature[20] ^ 0x01);
  QList<QByteArray> badSignatureLines = lines;
  badSignatureLines[1] = flippedSignature.toBase64();
  QList<QByteArray> otherCommentLines = lines;
  otherCommentLines[2] = "trusted comment: release 9.9.9";
  QByteArray legacy = QByteArray::fromBase64(lines[1]);
  // "ED" marks a signature over the file's hash and "Ed" one over the file itself. Only this
  // letter changes, and that is enough for a refusal.
  legacy[1] = 'd';
  QList<QByteArray> legacyLines = lines;
  legacyLines[1] = legacy.toBase64();
  QList<QByteArray> garbageLines = lines;
  garbageLines[1] = "not base64 at all!";

  struct Case {
    const char* name;
    QByteArray data;
    QByteArray signature;
    QList<MinisignPublicKey> trusted;
  };
  // Each case spoils one thing and keeps the rest good, so a failure can be put down to what its
  // name says. The huge file is the good signature followed by as many spaces as the limit allows,
  // which puts it over the limit by the signature's own length.
  const QList<Case> cases{
      {"one flipped byte in the file", flippedData, signature, {key.publicKey()}},
      {"one flipped byte in the signature", manifest, badSignatureLines.join('\n'), {key.publicKey()}},
      {"trusted comment replaced", manifest, otherCommentLines.join('\n'), {key.publicKey()}},
      {"signed by an unknown key", manifest, stranger.sign(manifest, QStringLiteral("x")), {key.publicKey()}},
      {"no trusted key", manifest, signature, {}},
      {"the unhashed algorithm", manifest, legacyLines.join('\n'), {key.publicKey()}},
      {"no signature", manifest, QByteArray(), {key.publicKey()}},
      {"garbage signature line", manifest, garbageLines.join('\n'), {key.publicKey()}},
      {"a huge signature file", manifest, signature + QByteArray(kMaxSignatureFileBytes, ' '), {key.publicKey()}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(verifyMinisign(c.data, c.signature, c.trusted).isFailure()) << c.name;
  }
}

TEST_F(ReleaseSignatureTest, ATrustedCommentNamesTheNextKeyOnlyWhenItReadsAsAKey) {
  const MinisignKey key(dir_.path(), QStringLiteral("current"));
  const MinisignKey next(dir_.path(), QStringLiteral("next"));
  const QByteArray manifest = R"({"version":"2.0.0"})";
  // Fields of the comment are separated by tabs, and next_key is found although it is not the
  // first.
  const QString comment = QStringLiteral("timestamp:1\tnext_key:") + next.publicKey().toText();
  const auto verified = verifyMinisign(manifest, key.sign(manifest, comment), {key.publicKey()});
  ASSERT_TRUE(verified.isSuccess()) << verified.toString().toStdString();
  EXPECT_EQ(verified.dataOrThrow().nextKey, next.publicKey());

  // A successor that does not read as a key does not spoil the signature: the file still verifies
  // and only nextKey stays empty.
  const auto garbled = verifyMinisign(manifest, key.sign(manifest, QStringLiteral("next_key:AAAA")), {key.publicKey()});
  ASSERT_TRUE(garbled.isSuccess());
  EXPECT_FALSE(garbled.dataOrThrow().nextKey.has_value());
}

// Has a download for linux-x86_64 only. Its checksum has the full 64 hex digits because an offer
// made from it must pass hasValidArtifactMetadata(); the parsing tests get by with texts such as
// "aa".
const QByteArray kSignedManifest = R"({"version":"2.1.0","mandatory":true,"changelog":"Fixes",
    "downloads":{"linux-x86_64":"https://releases.example/app.tar.zst"},
    "checksums":{"linux-x86_64":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    "file_sizes":{"linux-x86_64":4096}})";

// A copy run as an AppImage takes the single-file artifact; every other copy the folder's archive.
TEST(ReleaseManifestTest, EachFormOfCopyReadsItsOwnArtifact) {
  const QByteArray body = R"({"version":"2.1.0",
    "downloads":{"linux-x86_64":"https://releases.example/app.tar.zst","linux-x86_64-appimage":"https://releases.example/App.AppImage"},
    "checksums":{"linux-x86_64":"aa","linux-x86_64-appimage":"bb"},
    "file_sizes":{"linux-x86_64":4096,"linux-x86_64-appimage":8192}})";
  // The first platform name is the beginning of the second, so the members have to be looked up by
  // the exact name.
  const auto folder = parseReleaseManifest(body, QStringLiteral("linux-x86_64"));
  const auto appImage = parseReleaseManifest(body, QStringLiteral("linux-x86_64-appimage"));
  ASSERT_TRUE(folder.isSuccess() && appImage.isSuccess());
  EXPECT_EQ(folder.dataOrThrow().downloadUrl, QStringLiteral("https://releases.example/app.tar.zst"));
  EXPECT_EQ(folder.dataOrThrow().checksum, QStringLiteral("aa"));
  EXPECT_EQ(appImage.dataOrThrow().downloadUrl, QStringLiteral("https://releases.example/App.AppImage"));
  EXPECT_EQ(appImage.dataOrThrow().checksum, QStringLiteral("bb"));
  EXPECT_EQ(appImage.dataOrThrow().fileSize, 8192);
  // A manifest of the archive only offers an AppImage copy nothing it could install.
  const auto older = parseReleaseManifest(kSignedManifest, QStringLiteral("linux-x86_64-appimage"));
  // A missing platform is not a parse error: the manifest is read, and its URL and checksum are
  // simply empty.
  ASSERT_TRUE(older.isSuccess());
  EXPECT_FALSE(older.dataOrThrow().downloadUrl.has_value());
  EXPECT_FALSE(older.dataOrThrow().checksum.has_value());
}

TEST_F(ReleaseSignatureTest, ASignedManifestOffersANewerVersionOnlyAndNeverAsTheBackendWould) {
  const MinisignKey key(dir_.path(), QStringLiteral("current"));
  // The first list holds the keys trusted from the start, the second the stored texts of
  // successors accepted earlier.
  ReleaseKeyRing keys({key.publicKey()}, {});
  const QByteArray signature = key.sign(kSignedManifest, QStringLiteral("release"));
  // 2.0.9 is below 2.1.0, so there is something to offer.
  const auto offered = offerFromSignedManifest(kSignedManifest, signature, keys, QStringLiteral("2.0.9"));
  ASSERT_TRUE(offered.isSuccess()) << offered.toString().toStdString();
  const UpdateCheckResponse& offer = *offered.dataOrThrow();
  EXPECT_TRUE(offer.update_available);
  EXPECT_FALSE(offer.authoritative);
  EXPECT_EQ(offer.version, QStringLiteral("2.1.0"));
  EXPECT_EQ(offer.current_version, QStringLiteral("2.0.9"));
  EXPECT_EQ(offer.release_notes, QStringLiteral("Fixes"));
  EXPECT_EQ(offer.file_size, 4096);
  EXPECT_TRUE(offer.hasValidArtifactMetadata());

  // Replayed to a build as new or newer: nothing offered.
  for (const char* installed : {"2.1.0", "2.1.1", "3.0"}) {
    // Equal, newer by the last part, and newer with only two parts. All three give success without
    // a value, so "nothing newer" can be told from a failed check.
    const auto replayed = offerFromSignedManifest(kSignedManifest, signature, keys, QString::fromLatin1(installed));
    ASSERT_TRUE(replayed.isSuccess());
    EXPECT_FALSE(replayed.dataOrThrow().has_value()) << installed;
  }
  // Unsigned, or with a well-typed manifest that the signature does not cover.
  EXPECT_TRUE(offerFromSignedManifest(kSignedManifest, {}, keys, QStringLiteral("2.0")).isFailure());
  QByteArray altered = kSignedManifest;
  // Still well formed and with a higher version than the installed 2.0, so nothing but the
  // signature stands in the way of an offer.
  altered.replace("2.1.0", "9.1.0");
  EXPECT_TRUE(offerFromSignedManifest(altered, signature, keys, QStringLiteral("2.0")).isFailure());
  // A signed manifest of the wrong types is still refused.
  const QByteArray wrong = R"({"version":2})";
  // Signed by the trusted key, so this refusal comes from reading the manifest and not from the
  // signature.
  EXPECT_TRUE(
      offerFromSignedManifest(wrong, key.sign(wrong, QStringLiteral("x")), keys, QStringLiteral("1")).isFailure());
}

TEST_F(ReleaseSignatureTest, TheNextKeyIsTrustedOnlyAfterTheCurrentKeyAnnouncedIt) {
  const MinisignKey current(dir_.path(), QStringLiteral("current"));
  const MinisignKey next(dir_.path(), QStringLiteral("next"));
  const MinisignKey stranger(dir_.path(), QStringLiteral("stranger"));
  // An unreadable stored successor does not keep the ring from being built with its good key.
  ReleaseKeyRing keys({current.publicKey()}, {QStringLiteral("not a key")});
  // The same signature is tried before and after the announcement. Its bytes do not change, so the
  // different result can only come from the ring.
  const QByteArray byNext = next.sign(kSignedManifest, QStringLiteral("release"));
  EXPECT_TRUE(offerFromSignedManifest(kSignedManifest, byNext, keys, QStringLiteral("1.0")).isFailure());

  // A stranger cannot hand trust on, nor can a forged successor line.
  const QByteArray strangerAnnounces =
      stranger.sign(kSignedManifest, QStringLiteral("next_key:") + next.publicKey().toText());
  EXPECT_TRUE(offerFromSignedManifest(kSignedManifest, strangerAnnounces, keys, QStringLiteral("1.0")).isFailure());
  QList<QByteArray> forged = current.sign(kSignedManifest, QStringLiteral("release")).split('\n');
  // Puts a successor into a finished signature file; the signature over the comment was made for
  // "release" and no longer fits.
  forged[2] = "trusted comment: next_key:" + next.publicKey().toText().toLatin1();
  EXPECT_TRUE(offerFromSignedManifest(kSignedManifest, forged.join('\n'), keys, QStringLiteral("1.0")).isFailure());
  // Checked after all three refusals: a failed check must leave the ring as it was, even if its
  // comment names a key.
  EXPECT_TRUE(keys.acceptedTexts().isEmpty());

  const QByteArray announcing =
      current.sign(kSignedManifest, QStringLiteral("timestamp:1\tnext_key:") + next.publicKey().toText());
  // Checking this manifest also changes the ring: the comment is signed by the current key, so the
  // successor it names is accepted during the call.
  ASSERT_TRUE(offerFromSignedManifest(kSignedManifest, announcing, keys, QStringLiteral("1.0")).isSuccess());
  EXPECT_EQ(keys.acceptedTexts(), QStringList{next.publicKey().toText()});
  EXPECT_TRUE(offerFromSignedManifest(kSignedManifest, byNext, keys, QStringLiteral("1.0")).isSuccess());

  // The stored successor is trusted by the next start's ring.
  ReleaseKeyRing restarted({current.publicKey()}, keys.acceptedTexts());
  EXPECT_TRUE(offerFromSignedManifest(kSignedManifest, byNext, restarted, QStringLiteral("1.0")).isSuccess());
}

TEST_F(ReleaseSignatureTest, TheReleaseHostIsReadOverHttpsOnlyWithTheSignatureBesideTheManifest) {
  const auto& certificates = testing::TestCertificates::shared();
  ASSERT_TRUE(certificates.ok()) << certificates.error;
  // Must come before the first fetch, since the host's certificate is issued by the test's own
  // authority and the connection would otherwise be refused.
  HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
  testing::LoopbackHttpServer host(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  testing::LoopbackHttpServer plain;
  const MinisignKey key(dir_.path(), QStringLiteral("current"));
  const QString path = QStringLiteral("/releases/tarnu/stable/version.json");
  host.addBody(path, kSignedManifest, "application/json");
  // The signature is expected at the manifest's own path with ".minisig" added.
  host.addBody(path + ".minisig", key.sign(kSignedManifest, QStringLiteral("release")));
  auto http = std::make_shared<HttpClient>();
  ReleaseKeyRing keys({key.publicKey()}, {});

  // The brand becomes a part of the path: "tarnu" gives /releases/tarnu/stable/version.json.
  ReleaseManifestSource source(http, QUrl(host.baseUrl()), QStringLiteral("tarnu"));
  EXPECT_EQ(source.manifestUrl().toString(), host.url(path));
  const auto offered = testing::awaitTask(source.fetch(keys, QStringLiteral("2.0.0")));
  ASSERT_TRUE(offered.isSuccess()) << offered.toString().toStdString();
  EXPECT_EQ(offered.dataOrThrow()->version, QStringLiteral("2.1.0"));

  // Another brand's path is not there; a plain http host is never asked.
  const auto missing =
      testing::awaitTask(ReleaseManifestSource(http, QUrl(host.baseUrl()), QStringLiteral("pelmor")).fetch(keys, "1"));
  ASSERT_TRUE(missing.isFailure());
  // The status is checked too, so a failed connection cannot pass for a missing manifest. Nothing
  // is served under this brand until later in the test.
  EXPECT_TRUE(missing.toString().contains(QLatin1String("HTTP 404"))) << missing.toString().toStdString();
  EXPECT_TRUE(
      testing::awaitTask(ReleaseManifestSource(http, QUrl(plain.baseUrl()), QStringLiteral("tarnu")).fetch(keys, "1"))
          .isFailure());
  // The plain server has no content and would fail the fetch anyway; the count of zero shows that
  // it was refused before a request was sent.
  EXPECT_EQ(plain.requests().size(), 0);

  // An https redirect is followed, one to http is not.
  host.setRedirect(QStringLiteral("/releases/brantiko/stable/version.json"), host.url(path));
  EXPECT_TRUE(
      testing::awaitTask(ReleaseManifestSource(http, QUrl(host.baseUrl()), QStringLiteral("brantiko")).fetch(keys, "1"))
          .isFailure());  // its signature is not beside it
  host.setRedirect(QStringLiteral("/releases/dorvick/stable/version.json"), plain.url(path));
  EXPECT_TRUE(
      testing::awaitTask(ReleaseManifestSource(http, QUrl(host.baseUrl()), QStringLiteral("dorvick")).fetch(keys, "1"))
          .isFailure());
  // Still zero after the redirect to it, so the target's scheme is checked before the redirect is
  // followed.
  EXPECT_EQ(plain.requests().size(), 0);
  // One request from the first fetch and one through the redirect of "brantiko". The count is what
  // proves that redirect was followed, since the fetch itself failed.
  EXPECT_EQ(host.requestCount(path), 2);

  // Without its signature, or of 10 MB, a manifest is refused.
  host.addBody(QStringLiteral("/releases/pelmor/stable/version.json"), kSignedManifest);
  // The manifest is there now, unlike at the 404 above, so what fails is the missing signature.
  EXPECT_TRUE(
      testing::awaitTask(ReleaseManifestSource(http, QUrl(host.baseUrl()), QStringLiteral("pelmor")).fetch(keys, "1"))
          .isFailure());
  host.addBody(path, QByteArray(10 * 1024 * 1024, ' ') + kSignedManifest);
  EXPECT_TRUE(testing::awaitTask(source.fetch(keys, "1")).isFailure());
}

TEST(MinisignPublicKeyTest, ReadsTheKeyLineAloneOrInItsFileAndNothingElse) {
  const QString line = QStringLiteral("RWT0x8Z523WKD7AlaL8TLsCxFFps40Tv3ArHU4DvOTRpl+K7e7h1nPTa");
  const auto alone = MinisignPublicKey::parse(line);
  ASSERT_TRUE(alone.isSuccess());
  EXPECT_EQ(alone.dataOrThrow().toText(), line);
  // The file form has a comment line in front and a newline at the end; both forms must give the
  // same key.
  EXPECT_EQ(MinisignPublicKey::parse(QStringLiteral("untrusted comment: minisign public key F8\n") + line + '\n')
                .dataOrThrow(),
            alone.dataOrThrow());
  // In order: empty, cut off after 40 characters, two characters too many, the key line twice, and
  // the right length with another beginning.
  for (const QString& bad : {QString(), line.left(40), QStringLiteral("RW") + line, line + QStringLiteral("\n") + line,
                             QStringLiteral("UlVU") + line.mid(4)}) {
    EXPECT_TRUE(MinisignPublicKey::parse(bad).isFailure()) << bad.toStdString();
  }
}

TEST(ReleaseManifestTest, ReadsThePlatformMembersAndRefusesWrongTypes) {
  // Only the entry for the current platform is used and the macos one is ignored. A translated
  // changelog of the wrong type is dropped by itself, so "fr" is missing and "de" stays. The size
  // 1234.9 is cut to 1234, not rounded up.
  const auto full = parseReleaseManifest(R"({"version":"2.1.0","mandatory":true,"changelog":"Fixes",
      "changelogs":{"de":"Behoben","fr":3},
      "downloads":{"macos":"https://elsewhere/x","linux-x86_64":"https://releases.example/a.tar.zst"},
      "checksums":{"linux-x86_64":"ab"},"file_sizes":{"linux-x86_64":1234.9}})");
  ASSERT_TRUE(full.isSuccess()) << full.toString().toStdString();
  const ReleaseManifest& manifest = full.dataOrThrow();
  EXPECT_EQ(manifest.version, QStringLiteral("2.1.0"));
  EXPECT_EQ(manifest.downloadUrl, QStringLiteral("https://releases.example/a.tar.zst"));
  EXPECT_EQ(manifest.mandatory, true);
  EXPECT_EQ(manifest.changelog, QStringLiteral("Fixes"));
  EXPECT_EQ(manifest.changelogs, (QMap<QString, QString>{{QStringLiteral("de"), QStringLiteral("Behoben")}}));
  EXPECT_EQ(manifest.checksum, QStringLiteral("ab"));
  EXPECT_EQ(manifest.fileSize, 1234);

  const auto bare = parseReleaseManifest(R"({"version":"2.1.0","downloads":null,"checksums":{"macos":"x"}})");
  ASSERT_TRUE(bare.isSuccess());
  // Compared with a manifest that has nothing but a version: a null member counts as absent, and a
  // checksum for another platform alone leaves the field empty.
  EXPECT_EQ(bare.dataOrThrow(), ReleaseManifest{QStringLiteral("2.1.0")});

  struct Case {
    // The message is only a part of the expected error text, for most cases the name of the member
    // at fault.
    const char* body;
    const char* message;
  };
  // A null version is reported like a missing one, while a number is a wrong type. For file sizes
  // both text and a negative number are refused.
  const QList<Case> cases{
      {R"({"changelog":"x"})", "no version field"},
      {R"({"version":null})", "no version field"},
      {R"({"version":2})", "\"version\""},
      {R"({"version":"2","downloads":"https://x/y"})", "\"downloads\""},
      {R"({"version":"2","downloads":{"linux-x86_64":7}})", "\"downloads\""},
      {R"({"version":"2","mandatory":"yes"})", "\"mandatory\""},
      {R"({"version":"2","changelog":["a"]})", "\"changelog\""},
      {R"({"version":"2","checksums":{"linux-x86_64":true}})", "\"checksums\""},
      {R"({"version":"2","file_sizes":{"linux-x86_64":"12"}})", "\"file_sizes\""},
      {R"({"version":"2","file_sizes":{"linux-x86_64":-1}})", "\"file_sizes\""},
      {R"([1,2])", "not a JSON object"},
      {R"({"version":)", "not a JSON object"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseReleaseManifest(c.body);
    ASSERT_TRUE(parsed.isFailure()) << c.body;
    EXPECT_TRUE(parsed.toString().contains(QLatin1String(c.message)))
        << c.body << " " << parsed.toString().toStdString();
  }
  // Complete JSON with a usable version and an unknown member as padding, so its size of just over
  // 10 MiB is the reason for the refusal.
  EXPECT_TRUE(parseReleaseManifest(QByteArray(R"({"version":"2","pad":")") + QByteArray(10 * 1024 * 1024, 'a') + "\"}")
                  .isFailure());
}

}  // namespace
}  // namespace app::core
