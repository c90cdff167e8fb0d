#pragma once

// The rows of the author searches: a round avatar (a person on a coloured disc without one, or
// while it fails), the name and handle, and for TikTok the followers, videos and a lock for a
// private account. The trailing place holds the caller's control (the follow action) or a
// chevron; with a tap action the whole row is a button.

#include "features/tiktok/public/domain/instagram_author_search.h"
#include "features/tiktok/public/domain/tiktok_author_search.h"

#include <QtWidgets/QAbstractButton>

#include <functional>

class QLabel;

namespace app::tiktok {

class AuthorSearchRow : public QAbstractButton {
  Q_OBJECT

 public:
  QWidget* trailing() const { return trailing_; }

 protected:
  AuthorSearchRow(std::function<void()> onTap, QWidget* trailing, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;
  void changeEvent(QEvent* event) override;

  // The avatar place, the text column and the trailing place, filled by the rows.
  QWidget* avatar_ = nullptr;
  class QVBoxLayout* texts_ = nullptr;
  class QHBoxLayout* end_ = nullptr;
  QWidget* trailing_ = nullptr;
  bool tappable_ = false;
};

class TikTokAuthorSearchResultItem final : public AuthorSearchRow {
  Q_OBJECT

 public:
  TikTokAuthorSearchResultItem(TikTokAuthorSearchResult result, std::function<void()> onTap = {},
                               QWidget* trailing = nullptr, bool showsPlatformMark = false, QWidget* parent = nullptr);

  const TikTokAuthorSearchResult& result() const { return result_; }

 private:
  TikTokAuthorSearchResult result_;
};

class InstagramAuthorSearchResultItem final : public AuthorSearchRow {
  Q_OBJECT

 public:
  InstagramAuthorSearchResultItem(InstagramAuthorSearchResult result, std::function<void()> onTap = {},
                                  QWidget* trailing = nullptr, bool showsPlatformMark = false, QWidget* parent = nullptr);

  const InstagramAuthorSearchResult& result() const { return result_; }

 private:
  InstagramAuthorSearchResult result_;
};

}  // namespace app::tiktok
