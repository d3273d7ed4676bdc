import { DriversScreen } from './DriversScreen.jsx';
import { ScanScreen } from './ScanScreen.jsx';
import { ThemePicker } from './ThemePicker.jsx';
import { UpdatesScreen } from './UpdatesScreen.jsx';

// Screens are filled in page by page; until then a page shows only the frame around it.
function Placeholder({ page, children }) {
  return <section class="screen" data-screen={page}>{children}</section>;
}

export function Screen({ state, busy, controller }) {
  switch (state.page) {
    case 'scan':
      return <ScanScreen state={state} busy={busy} controller={controller} />;
    case 'drivers':
      return <DriversScreen state={state} busy={busy} controller={controller} onToggleIgnored={controller.setIgnored} />;
    case 'updates':
      return <UpdatesScreen state={state} busy={busy} controller={controller} />;
    case 'settings':
      return <Placeholder page="settings"><ThemePicker /></Placeholder>;
    default:
      return <Placeholder page={state.page} />;
  }
}
