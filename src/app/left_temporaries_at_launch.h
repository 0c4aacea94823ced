#pragma once
// The launch's settling of what earlier runs left of their writes.

namespace velto {

// Main thread, at launch, in the process of the program that owns the data root (none other runs
// on it), before any document opens. Queues on the document queue the settling of the hidden
// temporaries ended runs left (documents/left_temporaries.h: only those carrying the program's
// mark, whose writer ended) in the library's folders, the recovery folder, and the palettes' and
// backgrounds' folders: the documents among them come into the library as recovered, a save's
// kept previous as "(other version)", announced as every new document is. Also removes what they
// left of the writes of the user defaults and the key store. Nothing else is touched. Temporaries
// left for their quiet time (another program may still be writing them) are settled by another
// pass once they could have been quiet for it (SettledTemporaries::settlesIn), and so on while
// any is left for it.
void settleLeftTemporariesAtLaunch();

}  // namespace velto
