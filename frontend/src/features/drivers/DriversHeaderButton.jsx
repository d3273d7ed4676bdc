import { isHost } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';

// The Devices header's button: a scan inside the desktop app, the sample scan in the web preview.
export function DriversHeaderButton({ state, busy, onScan }) {
  const { message } = useTexts();
  let label;
  let icon = 'refresh';
  if (busy) label = 'Working…';
  else if (!isHost) label = state.preview ? 'Refresh preview' : 'Explore preview';
  else if (state.status.inventory) label = 'Check for updates';
  else {
    label = 'Scan devices';
    icon = 'search';
  }
  return (
    <button type="button" class="primary header-action" disabled={busy} onClick={onScan}>
      <Icon name={icon} className={busy ? 'icon spinning' : 'icon'} />
      {message(label)}
    </button>
  );
}
