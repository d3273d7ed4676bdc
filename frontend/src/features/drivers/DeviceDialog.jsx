import { useEffect, useRef } from 'preact/hooks';

import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import { classIcon, classLabel } from '../../shared/devices.js';
import { StatusBadge } from './StatusBadge.jsx';

const DRIVER_DATE_LENGTH = 10;

// The details of one device as it was when opened; its status and exclusion follow the current
// offers and settings.
export function DeviceDialog({ device, status, ignored, busy, onToggleIgnored, onClose }) {
  const { message, t } = useTexts();
  const dialog = useRef(null);

  useEffect(() => {
    const element = dialog.current;
    if (!element.open) element.showModal();
    return () => element.open && element.close();
  }, []);

  const shown = (value) => (value === null || value === undefined || value === '' ? t('common.notReported') : value);
  const signature = device.signed === true ? 'Signed' : device.signed === false ? 'Unsigned' : 'Unknown';
  const fields = [
    ['Device class', message(classLabel(device.class))],
    ['Manufacturer', shown(device.manufacturer)],
    ['Installed version', shown(device.driverVersion)],
    ['Driver date', shown(device.driverDate ? device.driverDate.slice(0, DRIVER_DATE_LENGTH) : null)],
    ['Provider', shown(device.provider)],
    ['INF package', shown(device.inf)],
    ['Signature reported by Windows', message(signature)],
    ['Device status code', String(device.problemCode ?? 0)],
  ];
  const hardwareIds = device.hardwareIds ?? [];

  return (
    // The backdrop is the dialog element itself: a click that lands on it, not its content, closes.
    <dialog ref={dialog} class="device-dialog" aria-labelledby="device-dialog-title"
      onCancel={(event) => { event.preventDefault(); onClose(); }}
      onClick={(event) => event.target === dialog.current && onClose()}>
      <div class="dialog-body">
        <header class="dialog-identity">
          <span class="class-icon large"><Icon name={classIcon(device.class)} /></span>
          <h2 id="device-dialog-title">{device.name}</h2>
          <StatusBadge status={status} />
          <button type="button" class="icon-button dialog-close" aria-label={message('Close device details')}
            title={message('Close device details')} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <dl class="device-fields">
          {fields.map(([label, value]) => (
            <div key={label}><dt>{message(label)}</dt><dd>{value}</dd></div>
          ))}
        </dl>
        <h3>{message('Hardware identifiers')}</h3>
        {hardwareIds.length > 0 ? (
          <ul class="hardware-ids">{hardwareIds.map((id) => <li key={id}><code>{id}</code></li>)}</ul>
        ) : (
          <p class="muted">{message('No hardware identifiers reported.')}</p>
        )}
        <p class="dialog-note">{message('A driver’s date alone does not establish whether a newer compatible version exists.')}</p>
        <footer class="dialog-actions">
          <button type="button" disabled={busy} onClick={onToggleIgnored}>
            {message(ignored ? 'Include in update results' : 'Ignore this device')}
          </button>
          <button type="button" class="primary" onClick={onClose}>{message('Done')}</button>
        </footer>
      </div>
    </dialog>
  );
}
