// Independent check of the scrubbing rules on JavaScript's own regular-expression engine, whose
// semantics the rules are written in. Usage: node scrub_reference.mjs cases.json
// cases.json is a list of {"input": text, "expected": text}; every case whose scrubbed input
// differs from its expected text is printed, and the exit code is 1 when any differs.
import { readFileSync } from 'node:fs';

const secretNames =
  '(?:access[_-]?token|refresh[_-]?token|session[_-]?token|id[_-]?token|identity[_-]?token|oauth[_-]?token|po[_-]?token|csrf[_-]?token|visitor[_-]?data|api[_-]?key|client[_-]?secret|password|credentials?|cookies?|cookie[_-]?jar)';
const media = '(?:mp4|mp3|mkv|avi|mov|webm|m4a|flac|wav|ogg|aac|jpg|jpeg|png|gif|webp)';
const pathEnd = String.raw`\s?—\s|\s?\(OS Error:|,\s?errno\s?=|,\s?path\s?=|\s?->\s`;
const root = String.raw`(?:(?<![\w/])~/|/Users/|/home/|/Volumes/|/(?:private|var|tmp|mnt|media)/|(?<!\w)[A-Za-z]:[\\/]|\\\\[^\\\s]+\\)`;
const pathChar = String.raw`(?:(?!${pathEnd})[^\"'\r\n])`;

const toolTags = new Set(['download', 'debug', 'merger', 'ffmpeg', 'videoremuxer', 'videoconvertor', 'extractaudio',
  'metadata', 'embedthumbnail', 'embedsubtitle', 'movefiles', 'hlsnative', 'dashsegments', 'sponsorblock',
  'modifychapters', 'thumbnailsconvertor', 'subtitlesconvertor', 'fixupm3u8', 'fixupm4a', 'fixupstretched',
  'fixuptimestamp', 'fixupduration', 'fixupduplicatemoov', 'exec', 'cookies', 'parallel', 'backend', 'yt-dlp',
  'gallery-dl']);
const sites = new Set(['tiktok', 'instagram', 'facebook', 'twitter', 'vimeo', 'reddit', 'pinterest', 'soundcloud',
  'dailymotion', 'bilibili', 'twitch', 'threads', 'bluesky', 'kick', 'rumble', 'snapchat', 'linkedin', 'tumblr']);

function siteId(match, tag, word) {
  const lower = tag.toLowerCase();
  if (toolTags.has(lower)) return match;
  const isSite = lower === tag || sites.has(lower.split(':')[0]);
  const isId = /[0-9_-]/.test(word);
  return isSite || isId ? `[${tag}] [ID_REDACTED]:` : match;
}

const rules = [
  [/["']?(?:authorization|proxy-authorization|x-api-key|x-auth-token|x-poll-secret)["']?\s*[:=]\s*[^\r\n]+/gi, '[AUTH_REDACTED]'],
  [/["']?(?:set-cookie|cookie)["']?\s*[:=]\s*[^\r\n]+/gi, '[COOKIE_REDACTED]'],
  [new RegExp(String.raw`["']?${secretNames}["']?\s*[:=]\s*["'][^"'\r\n]*["']`, 'gi'), '[SECRET_REDACTED]'],
  [new RegExp(String.raw`["']?${secretNames}["']?\s*[:=]\s*["']?[^,\s"'{}]+`, 'gi'), '[SECRET_REDACTED]'],
  [/\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]*\b/g, '[JWT_REDACTED]'],
  [/\b(?:bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,}/gi, '[TOKEN_REDACTED]'],
  [/\bmdk_[A-Za-z0-9_-]{16,}\b/g, '[API_KEY_REDACTED]'],
  [/\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/g, '[EMAIL_REDACTED]'],
  [/(?:https?|socks5):\/\/[^\s\])"]+/gi, '[URL_REDACTED]'],
  [/\[([A-Za-z][\w:.+-]{1,40})\] ([^\s:\[\]]{2,120}):/g, siteId],
  [/(?<![\w@/.:\\-])(?:[A-Za-z0-9-]+\.)+(?!(?:framework|bundle|xcframework|app|appex|plugin|kext|so|dll|dylib|exe|lproj|c|cc|cpp|cxx|h|hh|hpp|hxx|inl|ipp|tcc)\/)[A-Za-z]{2,24}\/[^\s\])"'<>]*/g, '[URL_REDACTED]'],
  [/["'](?:~\/|\/Users\/|\/home\/|\/Volumes\/|\/(?:private|var|tmp|mnt|media)\/|[A-Za-z]:[\\/]|\\\\)[^"'\r\n]+["']/gi, '[PATH_REDACTED]'],
  [new RegExp(String.raw`${root}[^\r\n"\)\]]+?\.[A-Za-z0-9]{1,10}\b`, 'gi'), '[PATH_REDACTED]'],
  [new RegExp(String.raw`${root}${pathChar}*\s+${pathChar}+(?=${pathEnd}|$)`, 'gim'), '[PATH_REDACTED]'],
  [/((?<![\w/])~\/[^\s"\)\]]+|\/Users\/[^\s"\)\]]+|\/home\/[^\s"\)\]]+|\/Volumes\/[^\s"\)\]]+|\/(?:private|var|tmp|mnt|media)\/[^\s"\)\]]+|(?<!\w)[A-Za-z]:[\\/][^\s"\)\]]+|\\\\[^\\\s]+\\[^\s"\)\]]+)/gi, '[PATH_REDACTED]'],
  [/\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b/g, '[UUID_REDACTED]'],
  [new RegExp(String.raw`(?:^|[:=→>])\s*["']?[^:=→<>"'\r\n\\/]{1,160}\s+[^:=→<>"'\r\n\\/]{1,160}\.${media}\b`, 'gim'), '[MEDIA_REDACTED]'],
  [new RegExp(String.raw`\b(?:saved|wrote|processing|processed|downloaded|converting|converted|opening|opened|playing|file(?:name)?|input|output)(?:\s+file)?\s*(?::|=)?\s*["']?[^"'\r\n\\/]{1,160}\.${media}\b`, 'gi'), '[MEDIA_REDACTED]'],
  [/\b[\w\-\.]+\.(mp4|mp3|mkv|avi|mov|webm|m4a|flac|wav|ogg|aac|jpg|jpeg|png|gif|webp)\b/gi, '[MEDIA_REDACTED]'],
];

// Fixed replacements go through a function too, so that "$" in them is never special.
const scrubString = (text) => rules.reduce((out, [re, rep]) =>
  out.replace(re, typeof rep === 'function' ? rep : () => rep), text);

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
let failed = 0;
for (const { input, expected } of cases) {
  const actual = scrubString(input);
  if (actual !== expected) {
    failed += 1;
    console.log(JSON.stringify({ input, expected, actual }));
  }
}
console.log(`${cases.length - failed}/${cases.length} cases agree`);
process.exit(failed ? 1 : 0);
