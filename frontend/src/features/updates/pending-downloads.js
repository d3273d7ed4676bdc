// How each row of the manufacturer pack cache's listing reads: an interrupted download, which may
// resume, or a verified pack the cache keeps for the next download of its offer, which only its
// removal concerns. Only the back end's `stored` marks a kept pack: a paused download may already
// hold every byte of a pack whose verification never ran, so equal byte counts prove nothing. Two
// more kinds of row show what else fills the cache: a record that cannot be read (`broken`),
// removed alone by its file name, and a file the program never makes there (`foreign`), which the
// user clears from the folder the row names.
// Texts are English wording, shown through the text provider.

import { SOURCE_COMMANDS } from '../../shared/generated/sources.js';

// The pack cache's commands, from the source whose registration offers them as its packs: the
// listing, resuming a download, discarding one and discarding all.
export const {
  list: PENDING_DOWNLOADS_COMMAND, stage: STAGE_PACK_COMMAND, discard: DISCARD_DOWNLOAD_COMMAND,
  discardAll: DISCARD_ALL_DOWNLOADS_COMMAND,
} = Object.values(SOURCE_COMMANDS).find((groups) => groups.packs !== undefined).packs;

const INTERRUPTED = Object.freeze({
  stored: false, progress: 'saved ·', resumable: true, remove: 'Discard incomplete download',
});
const STORED = Object.freeze({
  stored: true, progress: 'verified and stored ·', resumable: false, remove: 'Remove stored pack',
});

const BROKEN = Object.freeze({
  stored: false, progress: '', resumable: false, remove: 'Remove damaged record',
});

export const pendingReading = (row) => {
  if (row.broken === true) return BROKEN;
  return row.stored === true ? STORED : INTERRUPTED;
};

// The listing in its groups, each in the back end's order (newest first), and the folder that
// holds the foreign files.
export function groupPending(rows) {
  const foreign = rows.filter((row) => row.foreign === true);
  const records = rows.filter((row) => row.foreign !== true);
  return {
    stored: records.filter((row) => pendingReading(row) === STORED),
    interrupted: records.filter((row) => pendingReading(row) === INTERRUPTED),
    broken: records.filter((row) => pendingReading(row) === BROKEN),
    foreign: foreign.map((row) => row.title),
    foreignFolder: foreign[0]?.folder ?? null,
  };
}
