#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringView>

namespace app::core {

// Sites whose links are taken for media without looking at the path: the recognised platforms
// with their short-link, embed and media domains, and further video, live, audio, podcast, radio,
// image, art, document and news sites.
const QSet<QString>& mediaSiteDomains();

// Whether a lower-case host is a member of the set or a subdomain of one.
bool isMediaSiteHost(QStringView host);

}  // namespace app::core
