#pragma once

// A start reads its preferences file beside its other early work: readPreferencesAhead() starts
// the read that PreferenceStore::open() would make, on a pool thread, and the next open() of that
// file takes it (once). Main thread only. dropPreferencesReadAhead() forgets the read when the
// file may change before that open().

class QString;

namespace app::preferences {

void readPreferencesAhead(const QString& filePath);
void dropPreferencesReadAhead();

}  // namespace app::preferences
