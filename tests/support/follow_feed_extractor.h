#pragma once

// A small yt-dlp extractor, installed under $XDG_CONFIG_HOME/yt-dlp/plugins/, that lists a
// loopback RSS feed ("/feeds/<id>.xml", or "/channel/feeds/<id>.xml" for a link that reads as a
// channel's) as a channel: its items by guid, newest first, with their
// publication times. The followed-channel tests and bench read their feeds through it.

namespace app::testing {

inline constexpr char kFollowFeedExtractor[] = R"PY(# Lists a loopback RSS feed by its items' guids, with their publication times.
import email.utils
import xml.etree.ElementTree as ET

from yt_dlp.extractor.common import InfoExtractor


class FollowFeedIE(InfoExtractor):
    _VALID_URL = r'https?://127\.0\.0\.1:\d+/(?:channel/)?feeds/(?P<id>[\w-]+)\.xml$'

    def _real_extract(self, url):
        feed_id = self._match_id(url)
        root = ET.fromstring(self._download_webpage(url, feed_id).encode('utf-8'))
        channel = root.find('channel')
        title = channel.findtext('title')
        entries = []
        for item in channel.findall('item'):
            published = email.utils.parsedate_to_datetime(item.findtext('pubDate'))
            entries.append({
                '_type': 'url',
                'ie_key': 'Generic',
                'id': item.findtext('guid'),
                'url': item.findtext('link'),
                'title': item.findtext('title'),
                'timestamp': int(published.timestamp()),
                'channel': title,
                'channel_id': feed_id,
            })
        return self.playlist_result(entries, feed_id, title)
)PY";

}  // namespace app::testing
