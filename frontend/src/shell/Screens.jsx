import { ActivityScreen } from '../features/activity/ActivityScreen.jsx';
import { DiagnosticsScreen } from '../features/diagnostics/DiagnosticsScreen.jsx';
import { DownloadsScreen } from '../features/downloads/DownloadsScreen.jsx';
import { DriversScreen } from '../features/drivers/DriversScreen.jsx';
import { OfflineScreen } from '../features/offline/OfflineScreen.jsx';
import { RecoveryScreen } from '../features/recovery/RecoveryScreen.jsx';
import { ScanScreen } from '../features/scan/ScanScreen.jsx';
import { SettingsScreen } from '../features/settings/SettingsScreen.jsx';
import { UpdatesScreen } from '../features/updates/UpdatesScreen.jsx';

// Every page has its screen; an unknown page shows none.
export function Screen({ state, busy, controller, road }) {
  switch (state.page) {
    case 'scan':
      return <ScanScreen state={state} busy={busy} controller={controller} />;
    case 'drivers':
      return <DriversScreen state={state} busy={busy} controller={controller} onToggleIgnored={controller.setIgnored} />;
    case 'updates':
      return <UpdatesScreen state={state} busy={busy} controller={controller} road={road} />;
    case 'downloads':
      return <DownloadsScreen state={state} busy={busy} controller={controller} />;
    case 'diagnostics':
      return <DiagnosticsScreen state={state} busy={busy} controller={controller} />;
    case 'recovery':
      return <RecoveryScreen state={state} busy={busy} controller={controller} />;
    case 'offline':
      return <OfflineScreen state={state} busy={busy} controller={controller} />;
    case 'activity':
      return <ActivityScreen state={state} controller={controller} />;
    case 'settings':
      return <SettingsScreen state={state} busy={busy} controller={controller} />;
    default:
      return null;
  }
}
