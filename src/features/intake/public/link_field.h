#pragma once

// The text field a link is typed into, as the intake sees it: the road reads the link from it,
// writes back the normalised link and clears it once that link has started. The home screen's
// field controller implements it.

#include <QtCore/QString>

namespace app::intake {

class LinkField {
 public:
  virtual ~LinkField() = default;
  virtual QString text() const = 0;
  virtual void setText(const QString& text) = 0;
  virtual void clear() = 0;

 protected:
  LinkField() = default;
  LinkField(const LinkField&) = default;
  LinkField& operator=(const LinkField&) = default;
};

}  // namespace app::intake
