import { useEffect, useState } from 'preact/hooks';

import { ScanScreen } from '../features/scan/ScanScreen.jsx';

// The window opens on Scan, so only its screen is in the script the first paint waits for; every
// other page's screen is a chunk of its own, fetched from the embedded files once the first page
// has painted (`preloadScreens`), or when its page is first opened, whichever comes first.
const LOADERS = {
  drivers: () => import('../features/drivers/DriversScreen.jsx').then((module) => module.DriversScreen),
  updates: () => import('../features/updates/UpdatesScreen.jsx').then((module) => module.UpdatesScreen),
  downloads: () => import('../features/downloads/DownloadsScreen.jsx').then((module) => module.DownloadsScreen),
  diagnostics: () => import('../features/diagnostics/DiagnosticsScreen.jsx').then((module) => module.DiagnosticsScreen),
  recovery: () => import('../features/recovery/RecoveryScreen.jsx').then((module) => module.RecoveryScreen),
  offline: () => import('../features/offline/OfflineScreen.jsx').then((module) => module.OfflineScreen),
  activity: () => import('../features/activity/ActivityScreen.jsx').then((module) => module.ActivityScreen),
  settings: () => import('../features/settings/SettingsScreen.jsx').then((module) => module.SettingsScreen),
};

const screens = { scan: ScanScreen };
const loading = new Map();

// Resolves once the page's screen is in `screens`. A chunk that failed to load is asked for again
// at the next visit rather than leaving its page empty for good.
function loadScreen(page) {
  if (screens[page] || !Object.hasOwn(LOADERS, page)) return Promise.resolve();
  if (!loading.has(page)) {
    loading.set(page, LOADERS[page]().then(
      (screen) => {
        screens[page] = screen;
      },
      (failure) => {
        loading.delete(page);
        throw failure;
      },
    ));
  }
  return loading.get(page);
}

// Every page's screen, fetched just after the first paint, so that a change of page normally finds
// its screen already there.
export function preloadScreens() {
  for (const page of Object.keys(LOADERS)) loadScreen(page).catch(() => {});
}

// The page's screen once its chunk is here; until then (a moment at most) the page shows its
// header and frame without it.
function useScreen(page) {
  const [, setLoaded] = useState(null);
  const screen = screens[page];
  useEffect(() => {
    if (screen || !Object.hasOwn(LOADERS, page)) return undefined;
    let current = true;
    loadScreen(page).then(() => {
      if (current) setLoaded(page);
    }, () => {});
    return () => {
      current = false;
    };
  }, [page, screen]);
  return screen;
}

// Every page has its screen; an unknown page shows none.
export function Screen({ state, busy, controller, road }) {
  const Shown = useScreen(state.page);
  if (!Shown) return null;
  switch (state.page) {
    case 'drivers':
      return <Shown state={state} busy={busy} controller={controller} onToggleIgnored={controller.setIgnored} />;
    case 'updates':
      return <Shown state={state} busy={busy} controller={controller} road={road} />;
    case 'activity':
      return <Shown state={state} controller={controller} />;
    default:
      return <Shown state={state} busy={busy} controller={controller} />;
  }
}
