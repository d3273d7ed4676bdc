// The application update card's rules: what it says, when it is shown, and how the installer's
// progress events become a percentage.

// A build without its own release configuration offers the page no updater command: the card
// then never checks, never shows and never fails, and the settings say why in one line.
export const CHECK_COMMAND = 'plugin:updater|check';

export const CHECK_TIMEOUT_MS = 15_000;
export const INSTALL_TIMEOUT_MS = 120_000;
// A failure's detail is the framework's text, cut to this many characters.
export const MAX_FAILURE_DETAIL = 1_000;
const PERCENT = 100;
const DOWNLOADING_CAP = 99;

export const INITIAL_CARD = Object.freeze({
  checking: false, upToDate: false, update: null, failure: null, detail: '', progress: null,
});

export const failureDetail = (failure) => String(failure instanceof Error ? failure.message : failure).slice(0, MAX_FAILURE_DETAIL);

// One installer event applied to the running count; 100 only once the installer says it finished.
export function nextProgress(count, event) {
  let { contentLength, downloaded } = count;
  if (event.event === 'Started') contentLength = Number.isFinite(event.data?.contentLength) ? event.data.contentLength : 0;
  if (event.event === 'Progress') downloaded += Number.isFinite(event.data?.chunkLength) ? event.data.chunkLength : 0;
  let progress = 0;
  if (event.event === 'Finished') progress = PERCENT;
  else if (contentLength > 0) progress = Math.min(DOWNLOADING_CAP, Math.round((downloaded / contentLength) * PERCENT));
  return { contentLength, downloaded, progress };
}

export function cardHeadline(card) {
  if (card.failure === 'check') return { key: 'updater.checkFailed' };
  if (card.failure === 'install') return { key: 'updater.installFailed' };
  if (card.checking) return { key: 'updater.checking' };
  if (card.update) return { key: 'updater.ready', values: { version: card.update.version } };
  if (card.upToDate) return { key: 'updater.latest' };
  return { key: 'updater.title' };
}

export function cardLine(card, busy) {
  if (card.progress !== null) {
    if (card.progress === 0) return { key: 'updater.starting' };
    if (card.progress >= PERCENT) return { key: 'updater.installing' };
    return { key: 'updater.downloading', values: { progress: card.progress } };
  }
  if (card.failure === 'install') return { key: 'updater.retryNote' };
  if (card.checking || card.failure === 'check' || !card.update) return null;
  return { key: busy ? 'updater.finishFirst' : 'updater.willRestart' };
}

// Always on Settings; elsewhere only while it has something to say.
export const cardVisible = (card, page) =>
  page === 'settings' || card.checking || card.update !== null || card.failure !== null;

// The card exists only in the desktop window of a build that has the updater.
export const updatesConfigured = (host, hasCommand) => host && hasCommand(CHECK_COMMAND);

// The settings' line about application updates: none where the card speaks for them or outside
// the desktop window.
export const settingsUpdateLine = (host, hasCommand) =>
  (host && !hasCommand(CHECK_COMMAND) ? { key: 'updater.notConfigured' } : null);
