// Clearing the Activity log and undoing that. Each holds the whole application busy and drops
// every history answer that was on its way when it began; the undo offer lasts until the next
// clear that removes entries.

export const HISTORY_BUSY = 'Another operation is already running. Wait for it to finish.';

export function createHistoryChanges({ invoke, set, alive, history }) {
  async function changeHistory(command, args, settle) {
    if (!history.lock()) throw new Error(HISTORY_BUSY);
    set({ commandRunning: true });
    try {
      const answer = await invoke(command, args);
      if (alive()) set({ history: answer.events, ...settle(answer) });
      return answer;
    } finally {
      history.unlock();
      set({ commandRunning: false });
    }
  }

  const clearHistory = (expectedEntryIds) => changeHistory('clear_history', { expectedEntryIds }, (answer) => {
    if (!(answer.clearedCount > 0)) return {};
    return { undoOffer: answer.undoToken ? { token: answer.undoToken, count: answer.clearedCount } : null };
  });

  const undoClearHistory = (undoToken) => changeHistory('undo_clear_history', { undoToken }, () => ({ undoOffer: null }));

  return { clearHistory, undoClearHistory };
}
