/*
 * Runs UpdateCheckService against a loopback backend and a loopback HTTPS release host and
 * observes what a check leaves behind. The backend is asked first; when it fails or does not vouch
 * for its answer, the signed version.json of the release host decides instead. The result travels
 * through the shared offer notifier, the download notifier, the analytics recorder and the log,
 * and the tests read all four. Since a new service is built for each check, whatever carries over
 * from one check to the next lives in the fixture's shared objects.
 */
#include "core/update/update_check_service.h"

#include "core/backend/analytics_service.h"
#include "core/backend/backend_service.h"
#include "core/logging/app_log_output.h"
#include "core/network/http_client.h"
#include "core/reporting/telemetry_policy.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_manifest_source.h"
#include "core/update/release_trust.h"

#include "../backend/backend_test_support.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using nlohmann::ordered_json;

const QString kKey = QStringLiteral("mdk_update0123456789abcdef");
const QString kManifestPath = QStringLiteral("/releases/tarnu/stable/version.json");
// Four times 16 hex digits make the 64 that a valid offer needs; the tests derive bad checksums
// from it by cutting or prefixing.
const QString kChecksum = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Keeps tracked events in call order, so a test can compare both the names and their sequence.
class RecordingAnalytics final : public backend::AnalyticsService {
 public:
  void track(const QString& event, const backend::AnalyticsProperties& properties) override {
    events.push_back({event, properties});
  }
  QStringList names() const {
    QStringList list;
    for (const auto& event : events) list.push_back(event.first);
    return list;
  }
  // Returns the first match in tracking order. A missing event or key gives an invalid QVariant,
  // which reads as an empty string or false, so a check for false alone would not prove that the
  // property was sent.
  QVariant property(const QString& event, const QString& key) const {
    for (const auto& [name, properties] : events) {
      if (name != event) continue;
      for (const auto& [property, value] : properties)
        if (property == key) return value;
    }
    return {};
  }
  std::vector<std::pair<QString, backend::AnalyticsProperties>> events;
};

// Returns the whole log file so far, or nothing when there is none. Callers note its size before a
// check and look only at what follows that offset, because lines of earlier checks stay in the
// file.
QByteArray logText() {
  AppLogOutput& output = AppLogOutput::instance();
  output.waitForInitialisation();
  const std::optional<QString> file = output.currentLogFile();
  return file ? settings::testing::fileBytes(*file) : QByteArray();
}

// Describes a mandatory release 2.0.0. Its address, size and version differ from those in
// manifest(), so a test can tell which of the two sources an offer came from.
ordered_json backendOffer(bool available, bool authoritative, const QString& address = QStringLiteral("https://dl.example/a.tar.zst"),
                          const QString& checksum = kChecksum) {
  return {{"update_available", available},       {"authoritative", authoritative},
          {"latest_version", "2.0.0"},           {"current_version", "1.0.0"},
          {"is_mandatory", true},                {"download_url", address.toStdString()},
          {"file_size", 4096},                   {"checksum", checksum.toStdString()},
          {"published_at", "2026-12-30T00:00:00Z"}};
}

// The release is mandatory by default, so a published offer that is not mandatory shows that the
// service dropped the flag. The keys under downloads, checksums and file_sizes name the platform,
// and the three have to agree for the entry to be complete.
QByteArray manifest(const QString& version, bool mandatory = true) {
  ordered_json body = {{"version", version.toStdString()},
                       {"downloads", {{"linux-x86_64", "https://dl.example/m.tar.zst"}}},
                       {"mandatory", mandatory},
                       {"changelog", "Fixes"},
                       {"changelogs", {{"de", "Korrekturen"}}},
                       {"checksums", {{"linux-x86_64", kChecksum.toStdString()}}},
                       {"file_sizes", {{"linux-x86_64", 8192}}}};
  return QByteArray::fromStdString(body.dump());
}

// Provides both servers, one current signing key and the notifiers that outlive a single check.
// Tests change the members first and call check() afterwards, as the service's dependencies are
// put together only at that moment.
class UpdateCheckServiceTest : public backend::testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    ASSERT_TRUE(keyDir_.isValid());
    const auto& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    // The loopback host presents a certificate issued by the test CA; without this the HTTPS
    // requests to it would fail before a manifest is read.
    HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    host_ = std::make_unique<testing::LoopbackHttpServer>(
        testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
    key_ = std::make_unique<testing::MinisignKey>(keyDir_.path(), QStringLiteral("current"));
    // The same key is stored on the client side and accepted by the loopback backend, so the
    // update request is answered instead of being refused for its credentials.
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kKey));
    backend_.acceptKey(kKey);
    backendService_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<TelemetryPolicy>(true, true));
    keys_ = std::make_shared<ReleaseKeyRing>(QList<MinisignPublicKey>{key_->publicKey()}, QStringList{});
    // The download is replaced by a recorder that finishes at once: a test sees which requests
    // were started, and nothing is fetched.
    updates_ = std::make_unique<AutoUpdateNotifier>(AutoUpdateNotifier::Dependencies{
        .offers = &offers_, .download = [this](UpdateDownloadRequest request) -> QCoro::Task<void> {
          downloads_.push_back(request);
          co_return;
        }});
    publishManifest(manifest(QStringLiteral("2.1.0")));
  }

  // Serves a manifest together with its signature, made over exactly these bytes. A null signer
  // means the current key. Calling it again replaces both, so body and signature stay a pair; a
  // test that wants them to disagree has to set up the host itself.
  void publishManifest(const QByteArray& body, const testing::MinisignKey* signer = nullptr,
                       const QString& comment = QStringLiteral("release")) {
    host_->addBody(kManifestPath, body, "application/json");
    host_->addBody(kManifestPath + ".minisig", (signer ? signer : key_.get())->sign(body, comment));
  }

  // Reads host_ and keys_ when called, so a test may replace either before its next check. The
  // installed version is passed as a function and is looked up during the check.
  UpdateCheckService::Dependencies dependencies() {
    return {.backend = backendService_,
            .releases = std::make_shared<ReleaseManifestSource>(std::make_shared<HttpClient>(), QUrl(host_->baseUrl()),
                                                                QStringLiteral("tarnu")),
            .keys = keys_,
            .keepAcceptedKeys = [this](const QStringList& kept) { keptKeys_ = kept; },
            .offers = &offers_,
            .updates = updates_.get(),
            .analytics = analytics_,
            .installedVersion = [this] { return installed_; }};
  }

  // A fresh service per call rules out that a result comes from something the service itself
  // remembered; only the objects handed in through the dependencies persist.
  AppUpdateCheckOutcome check() {
    UpdateCheckService service(dependencies());
    return finish(service.performUpdateCheck());
  }

  void answer(const ordered_json& offer) { backend_.setData(QStringLiteral("/updates/check"), offer); }
  int manifestReads() const { return host_->requestCount(kManifestPath); }

  QTemporaryDir keyDir_;
  std::unique_ptr<testing::LoopbackHttpServer> host_;
  std::unique_ptr<testing::MinisignKey> key_;
  std::shared_ptr<backend::BackendService> backendService_;
  std::shared_ptr<ReleaseKeyRing> keys_;
  // Declared before updates_, which holds a pointer to it: members are destroyed in reverse order,
  // so the pointer stays valid for as long as updates_ lives.
  AppUpdateNotifier offers_;
  std::unique_ptr<AutoUpdateNotifier> updates_;
  std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
  std::vector<UpdateDownloadRequest> downloads_;
  std::optional<QString> installed_ = QStringLiteral("1.0.0");
  QStringList keptKeys_;
};

TEST_F(UpdateCheckServiceTest, AMandatoryBackendOfferIsPublishedCountedAndDownloadedAtOnce) {
  answer(backendOffer(true, true));
  EXPECT_EQ(check(), AppUpdateCheckOutcome::updateAvailable);

  const testing::RecordedRequest asked = backend_.requestsFor(QStringLiteral("/updates/check")).front();
  EXPECT_TRUE(asked.target.contains("version=1.0.0")) << asked.target.toStdString();
  ASSERT_TRUE(offers_.state());
  const UpdateCheckResponse& published = *offers_.state();
  EXPECT_EQ(published.version, QStringLiteral("2.0.0"));
  EXPECT_TRUE(published.is_mandatory);
  // The answer said true. The mark only steers the check and is not carried into the published
  // offer.
  EXPECT_FALSE(published.authoritative);
  EXPECT_EQ(published.publishedAt, QStringLiteral("2026-12-30T00:00:00Z"));
  // An authoritative and valid offer settles the check, so the release host is not contacted.
  EXPECT_EQ(manifestReads(), 0);
  EXPECT_EQ(analytics_->names(), (QStringList{"update_offer_presented", "update_available"}));
  EXPECT_EQ(analytics_->property("update_offer_presented", "platform").toString(), QStringLiteral("linux"));
  EXPECT_EQ(analytics_->property("update_offer_presented", "mandatory").toBool(), true);
  EXPECT_EQ(analytics_->property("update_available", "is_mandatory").toBool(), true);
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0], (UpdateDownloadRequest{QStringLiteral("https://dl.example/a.tar.zst"), kChecksum,
                                                  QStringLiteral("2.0.0"), 4096, QStringLiteral("startup_mandatory")}));
}

// An authoritative answer is final even when its metadata is unusable: the check fails and the
// earlier offer goes. Without that mark the manifest is read instead, also when the backend
// reports no update or an invalid offer; the invalid one is still counted as rejected.
TEST_F(UpdateCheckServiceTest, OnlyAnAnswerTheBackendVouchesForKeepsTheManifestUnread) {
  const UpdateCheckResponse earlier{true, false, QStringLiteral("1.5.0"), kChecksum, QStringLiteral("https://dl.example/e")};
  struct Case {
    const char* name;
    std::optional<ordered_json> backend;  // none: the backend refuses
    AppUpdateCheckOutcome outcome;
    bool readsManifest;
    std::optional<QString> publishedVersion;
    bool rejected;
  };
  const QString http = QStringLiteral("http://dl.example/a.tar.zst");
  const Case cases[] = {
      {"authoritative: no update", backendOffer(false, true), AppUpdateCheckOutcome::upToDate, false, std::nullopt, false},
      {"authoritative: an http address", backendOffer(true, true, http), AppUpdateCheckOutcome::failed, false, std::nullopt, true},
      {"authoritative: 63 digits", backendOffer(true, true, QStringLiteral("https://dl.example/a"), kChecksum.left(63)),
       AppUpdateCheckOutcome::failed, false, std::nullopt, true},
      {"authoritative: an algorithm prefix",
       backendOffer(true, true, QStringLiteral("https://dl.example/a"), QStringLiteral("sha256:") + kChecksum),
       AppUpdateCheckOutcome::failed, false, std::nullopt, true},
      {"not vouched for: no update", backendOffer(false, false), AppUpdateCheckOutcome::updateAvailable, true,
       QStringLiteral("2.1.0"), false},
      {"not vouched for: an http address", backendOffer(true, false, http), AppUpdateCheckOutcome::updateAvailable, true,
       QStringLiteral("2.1.0"), true},
      {"the backend fails", std::nullopt, AppUpdateCheckOutcome::updateAvailable, true, QStringLiteral("2.1.0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With an earlier offer in place, an empty state after the check proves that the offer was
    // withdrawn and not merely never set.
    offers_.setAnswer(earlier);
    analytics_->events.clear();
    downloads_.clear();
    // The request counts add up over the rows, so without this the expected 0 or 1 manifest reads
    // would include those of the rows before.
    host_->clearRequests();
    if (c.backend) {
      answer(*c.backend);
    } else {
      backend_.script(QStringLiteral("/updates/check"), testing::LoopbackBackend::errorEnvelope(503, "DOWN"));
    }
    EXPECT_EQ(check(), c.outcome);
    EXPECT_EQ(manifestReads(), c.readsManifest ? 1 : 0);
    EXPECT_EQ(offers_.state() ? std::optional<QString>(offers_.state()->version) : std::nullopt, c.publishedVersion);
    EXPECT_EQ(analytics_->names().contains(QStringLiteral("update_offer_rejected")), c.rejected);
    if (c.rejected) {
      EXPECT_EQ(analytics_->property("update_offer_rejected", "error_code").toString(), QStringLiteral("metadata_invalid"));
    }
    // The manifest's offer is never mandatory, whatever it says: nothing downloads by itself.
    if (c.readsManifest) {
      EXPECT_FALSE(offers_.state()->is_mandatory);
      EXPECT_EQ(offers_.state()->changelogs.value(QStringLiteral("de")), QStringLiteral("Korrekturen"));
      EXPECT_TRUE(downloads_.empty());
    }
  }
}

// Every row has a backend answer that is not vouched for, so the manifest decides. Neither a
// failure nor a release that is not newer touches the offer published earlier, unlike the
// authoritative "no update", which withdraws it. The replayed 0.9.0 carries a valid signature; it
// is the comparison with the installed 1.0.0 that stops it, and as a normal outcome it logs no
// warning.
TEST_F(UpdateCheckServiceTest, AManifestThatCannotBeTrustedLeavesThePublishedOfferAndSaysWhy) {
  answer(backendOffer(false, false));
  const UpdateCheckResponse earlier{true, false, QStringLiteral("1.5.0"), kChecksum, QStringLiteral("https://dl.example/e")};
  const testing::MinisignKey stranger(keyDir_.path(), QStringLiteral("stranger"));
  struct Case {
    const char* name;
    std::function<void()> serve;
    AppUpdateCheckOutcome outcome;
    QByteArray logLine;  // empty: none at warning level
  };
  const Case cases[] = {
      {"an answer other than 200", [&] { host_->setStatus(kManifestPath, 500); }, AppUpdateCheckOutcome::failed,
       "version.json fallback failed: HTTP 500"},
      {"no version", [&] { publishManifest(R"({"downloads": null})"); }, AppUpdateCheckOutcome::failed,
       "version.json fallback failed: no version field"},
      {"a wrong type", [&] { publishManifest(R"({"version": "3.0.0", "mandatory": "yes"})"); },
       AppUpdateCheckOutcome::failed, "version.json fallback failed: Exception: wrong type of \"mandatory\""},
      {"signed by an unknown key", [&] { publishManifest(manifest(QStringLiteral("3.0.0")), &stranger); },
       AppUpdateCheckOutcome::failed, "version.json fallback failed: Exception: Release signature refused"},
      {"not signed at all",
       [&] {
         // The manifest itself is served, so the 404 in the expected log line can only come from
         // the signature's address.
         host_->addBody(kManifestPath, manifest(QStringLiteral("3.0.0")));
         host_->setStatus(kManifestPath + ".minisig", 404);
       },
       AppUpdateCheckOutcome::failed, "version.json fallback failed: HTTP 404"},
      {"an older release replayed", [&] { publishManifest(manifest(QStringLiteral("0.9.0"))); },
       AppUpdateCheckOutcome::upToDate, {}},
      {"the running release", [&] { publishManifest(manifest(QStringLiteral("1.0.0"))); },
       AppUpdateCheckOutcome::upToDate, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row drops the statuses and bodies set by the previous one, such as the
    // 500 of the first row. It has to come before serve(), which publishes to the current host_;
    // check() then picks up the new address.
    host_ = std::make_unique<testing::LoopbackHttpServer>(testing::LoopbackTls{
        testing::TestCertificates::shared().certificateFile, testing::TestCertificates::shared().keyFile});
    offers_.setAnswer(earlier);
    c.serve();
    // Taken after serve() and directly before the check, so that only lines written from here on
    // are searched.
    const qsizetype logged = logText().size();
    EXPECT_EQ(check(), c.outcome);
    EXPECT_EQ(offers_.state(), earlier);
    const QByteArray written = logText().mid(logged);
    if (c.logLine.isEmpty()) {
      EXPECT_FALSE(written.contains("version.json fallback failed")) << written.toStdString();
    } else {
      EXPECT_TRUE(written.contains(c.logLine)) << written.toStdString();
    }
  }
  // No release host at all is routine: no warning.
  host_->stop();
  const qsizetype logged = logText().size();
  EXPECT_EQ(check(), AppUpdateCheckOutcome::failed);
  EXPECT_FALSE(logText().mid(logged).contains("version.json fallback failed"));
}

// Without an installed version there is nothing to compare an offer with, so the check ends before
// any request. The 1.5.0 offer is set first to show that it is really withdrawn, in contrast to a
// failed manifest, which leaves it standing.
TEST_F(UpdateCheckServiceTest, AnUnknownInstalledVersionAsksNobodyAndWithdrawsTheOffer) {
  installed_ = std::nullopt;
  offers_.setAnswer(UpdateCheckResponse{true, false, QStringLiteral("1.5.0"), kChecksum});
  const qsizetype logged = logText().size();
  EXPECT_EQ(check(), AppUpdateCheckOutcome::failed);
  EXPECT_EQ(offers_.state(), std::nullopt);
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/updates/check")), 0);
  EXPECT_EQ(manifestReads(), 0);
  EXPECT_TRUE(logText().mid(logged).contains(
      "App update check skipped: installed version is unknown (package metadata unavailable)"));
}

// While 1.9.0 downloads, the check still reports that 2.0.0 is available but neither publishes nor
// counts it, and the running download is left alone. Once the downloading version equals the
// offered one, the offer is published.
TEST_F(UpdateCheckServiceTest, AnOfferWaitsWhileAnotherVersionDownloadsAndIsShownAgainForTheSameOne) {
  answer(backendOffer(true, true));
  updates_->setState(UpdateState{UpdateStatus::downloading, QStringLiteral("1.9.0"), kChecksum});
  EXPECT_EQ(check(), AppUpdateCheckOutcome::updateAvailable);
  EXPECT_EQ(offers_.state(), std::nullopt);
  EXPECT_TRUE(analytics_->events.empty());
  EXPECT_EQ(updates_->state().status, UpdateStatus::downloading);

  updates_->setState(UpdateState{UpdateStatus::downloading, QStringLiteral("2.0.0"), kChecksum});
  EXPECT_EQ(check(), AppUpdateCheckOutcome::updateAvailable);
  ASSERT_TRUE(offers_.state());
  EXPECT_EQ(offers_.state()->version, QStringLiteral("2.0.0"));
  // Already downloading: not started twice.
  EXPECT_TRUE(downloads_.empty());
}

// An authoritative "no update" resets the states in which no transfer or verification is under
// way, even a file ready to install. Downloading and verifying are left as they are, so the
// running work is not cut off from its state.
TEST_F(UpdateCheckServiceTest, AWithdrawnOfferClearsWhatAFinishedDownloadLeftButNeverARunningOne) {
  answer(backendOffer(false, true));
  const struct {
    UpdateStatus status;
    UpdateStatus after;
  } cases[] = {{UpdateStatus::failed, UpdateStatus::idle},
               {UpdateStatus::readyToInstall, UpdateStatus::idle},
               {UpdateStatus::waitingToRetry, UpdateStatus::idle},
               {UpdateStatus::downloading, UpdateStatus::downloading},
               {UpdateStatus::verifying, UpdateStatus::verifying}};
  for (const auto& c : cases) {
    updates_->setState(UpdateState{c.status, QStringLiteral("2.0.0"), kChecksum});
    EXPECT_EQ(check(), AppUpdateCheckOutcome::upToDate);
    EXPECT_EQ(updates_->state().status, c.after) << static_cast<int>(c.status);
  }
}

// The three steps depend on their order: the next key is unknown at first, is then announced in a
// manifest signed by the current key, and only after that can it sign a manifest alone. The
// learned key survives because keys_ is shared by the services that check() builds.
TEST_F(UpdateCheckServiceTest, AManifestSignedByTheAnnouncedNextKeyIsTrustedAfterTheRotation) {
  answer(backendOffer(false, false));
  const testing::MinisignKey next(keyDir_.path(), QStringLiteral("next"));
  publishManifest(manifest(QStringLiteral("2.1.0")), &next);
  EXPECT_EQ(check(), AppUpdateCheckOutcome::failed);

  // The announcement is a tab-separated field of the trusted comment. Minisign signs that comment
  // along with the signature, so a next key counts only if the current key has vouched for it.
  publishManifest(manifest(QStringLiteral("2.1.0")), key_.get(),
                  QStringLiteral("timestamp:1\tnext_key:") + next.publicKey().toText());
  EXPECT_EQ(check(), AppUpdateCheckOutcome::updateAvailable);
  // The accepted key is also handed out as text for keeping, apart from its use in the shared key
  // ring.
  EXPECT_EQ(keptKeys_, QStringList{next.publicKey().toText()});

  publishManifest(manifest(QStringLiteral("2.2.0")), &next);
  // Clears the 2.1.0 offer, so the version read below can only stem from this check.
  offers_.setAnswer(std::nullopt);
  EXPECT_EQ(check(), AppUpdateCheckOutcome::updateAvailable);
  EXPECT_EQ(offers_.state()->version, QStringLiteral("2.2.0"));
}

TEST_F(UpdateCheckServiceTest, WithoutATrustedKeyTheReleaseHostIsNotAsked) {
  answer(backendOffer(false, false));
  // Replacing the ring works because it happens before check() builds the service. The manifest
  // from SetUp is still served and correctly signed, which shows that the missing key alone
  // prevents the read.
  keys_ = std::make_shared<ReleaseKeyRing>(QList<MinisignPublicKey>{}, QStringList{});
  const qsizetype logged = logText().size();
  EXPECT_EQ(check(), AppUpdateCheckOutcome::failed);
  EXPECT_EQ(manifestReads(), 0);
  EXPECT_TRUE(logText().mid(logged).contains("version.json fallback failed: no release key is trusted"));
}

// The dialog's "current version" is the running one: a backend answer that leaves it out (or empty)
// gets the installed version, one that names it keeps its own.
TEST_F(UpdateCheckServiceTest, APublishedOfferNamesTheRunningVersionWhenTheBackendLeavesItOut) {
  const struct {
    const char* name;
    std::optional<std::string> given;  // none: the member is left out
    const char* published;
  } cases[] = {{"left out", std::nullopt, "1.0.0"}, {"empty", std::string(), "1.0.0"}, {"named", std::string("1.0.0"), "1.0.0"}};
  for (const auto& c : cases) {
    ordered_json offer = backendOffer(true, true);
    // The helper always fills this member in, so it is removed first and put back only for rows
    // that give a value.
    offer.erase("current_version");
    if (c.given) offer["current_version"] = *c.given;
    // Clears the offer of the previous row; otherwise the version it published could satisfy the
    // expectations below.
    offers_.setAnswer(std::nullopt);
    answer(offer);
    EXPECT_EQ(check(), AppUpdateCheckOutcome::updateAvailable) << c.name;
    ASSERT_TRUE(offers_.state()) << c.name;
    EXPECT_EQ(offers_.state()->current_version, QString::fromLatin1(c.published)) << c.name;
  }
}

}  // namespace
}  // namespace app::core
