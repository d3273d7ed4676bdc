import { isHost } from '../host.js';
import { useTexts } from '../texts/provider.jsx';
import { ThemePicker } from './ThemePicker.jsx';

// Screens are filled in page by page; until then a page shows only the frame around it.
function Placeholder({ page, children }) {
  return <section class="screen" data-screen={page}>{children}</section>;
}

function DriversScreen({ state, busy, onLoadSamples }) {
  const { message } = useTexts();
  const empty = !isHost && !state.preview;
  return (
    <Placeholder page="drivers">
      {empty && (
        <button type="button" class="primary" disabled={busy} onClick={onLoadSamples}>
          {message('Load sample preview')}
        </button>
      )}
    </Placeholder>
  );
}

export function Screen({ state, busy, controller }) {
  switch (state.page) {
    case 'drivers':
      return <DriversScreen state={state} busy={busy} onLoadSamples={controller.runSampleScan} />;
    case 'settings':
      return <Placeholder page="settings"><ThemePicker /></Placeholder>;
    default:
      return <Placeholder page={state.page} />;
  }
}
