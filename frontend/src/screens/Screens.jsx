import { ActivityScreen } from './ActivityScreen.jsx';
import { DiagnosticsScreen } from './DiagnosticsScreen.jsx';
import { DownloadsScreen } from './DownloadsScreen.jsx';
import { DriversScreen } from './DriversScreen.jsx';
import { OfflineScreen } from './OfflineScreen.jsx';
import { RecoveryScreen } from './RecoveryScreen.jsx';
import { ScanScreen } from './ScanScreen.jsx';
import { SettingsScreen } from './SettingsScreen.jsx';
import { UpdatesScreen } from './UpdatesScreen.jsx';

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
