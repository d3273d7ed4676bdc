// How each row of the manufacturer pack cache's listing reads: an interrupted download, which may
// resume, or a verified pack the cache keeps for the next download of its offer, which only its
// removal concerns. Only the back end's `stored` marks a kept pack: a paused download may already
// hold every byte of a pack whose verification never ran, so equal byte counts prove nothing.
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

export const pendingReading = (row) => (row.stored === true ? STORED : INTERRUPTED);

// The listing in two groups, each in the back end's order (newest first).
export function groupPending(rows) {
  const stored = rows.filter((row) => pendingReading(row).stored);
  return { stored, interrupted: rows.filter((row) => !pendingReading(row).stored) };
}
