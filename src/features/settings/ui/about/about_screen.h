#pragma once

// The about destination: the app's name and build, a manual update check, the brand's legal and
// contact links, and the components the app runs with (tools and libraries with their versions,
// copied as plain text). Pelmor has a layout of its own.

#include "core/utils/task_forward.h"
#include "features/settings/ui/about/about_components.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace app::core {
enum class Brand;
class AppUpdateCheck;
class AppUpdateNotifier;
class AutoUpdateNotifier;
}  // namespace app::core
namespace app::desktop {
class ExternalLinkOpener;
}
namespace app::navigation {
class ToolRepair;
}

namespace app::settings {

class SettingsRow;

// "v1.2.3+45 (0123abcde)": the build number only when there is one, the revision only when it is a
// full 40-character lower-case id.
QString aboutBuildIdentity(const QString& version, const QString& buildNumber, const QString& sourceRevision);

struct AboutLinks {
  QUrl terms;
  QUrl privacy;
  // Only Pelmor has one.
  std::optional<QUrl> copyright;
  // https, or mailto: of one address.
  QUrl contact;
};
// The running brand's links as its configuration gives them.
AboutLinks aboutLinksOf(core::Brand brand);

struct AboutScreenDependencies {
  core::Brand brand;
  QString appName;
  QString version;
  QString buildNumber;
  QString sourceRevision;
  std::shared_ptr<core::AppUpdateCheck> updateCheck;
  // The offer UpdateDialog shows when a check finds one.
  QPointer<core::AppUpdateNotifier> offers;
  // The update the dialog downloads; none: the dialog sends the user to the website.
  QPointer<core::AutoUpdateNotifier> updates;
  std::shared_ptr<desktop::ExternalLinkOpener> opener;
  AboutLinks links;
  AboutComponentSources components;
  // The repair offered while a tool is missing; none: no repair button.
  QPointer<navigation::ToolRepair> repair;
};

class AboutScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit AboutScreen(AboutScreenDependencies dependencies, QWidget* parent = nullptr);

  bool checking() const { return checking_; }
  AboutComponentsReader* components() const { return reader_; }
  // The components as the copy action puts them on the clipboard.
  QString componentsText() const;
  void copyComponents();
  QCoro::Task<void> checkForUpdates();
  void open(const QUrl& url);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildIdentityCard();
  QWidget* buildLinksCard();
  QWidget* buildPelmor();
  QWidget* buildComponentsCard();
  SettingsRow* updateRow();
  SettingsRow* linkRow(const char* key, int glyph, std::function<QString()> title, QUrl url);
  void refreshUpdateRow();
  // Every row when `all` (a language switch), else the rows whose component changed.
  void refreshComponents(bool all = false);
  void retranslate();

  AboutScreenDependencies deps_;
  bool checking_ = false;
  AboutComponentsReader* reader_ = nullptr;
  QStackedWidget* updateTrailing_ = nullptr;
  std::vector<std::pair<SettingsRow*, QLabel*>> componentRows_;
  std::vector<std::optional<AboutComponent>> shownComponents_;
  QPushButton* copy_ = nullptr;
  QPushButton* repairButton_ = nullptr;
};

}  // namespace app::settings
