import { memo } from 'preact/compat';
import { useMemo, useState } from 'preact/hooks';

import { isHost } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import { CoverageList } from '../../shared/CoverageList.jsx';
import { useDeferredValue } from '../../shared/deferred.js';
import { DeviceDialog } from './DeviceDialog.jsx';
import {
  classIcon, classLabel, classOptions, deviceStatus, filterDevices, inventorySummary, listedDevices, offersByDevice,
} from '../../shared/devices.js';
import { StatusBadge } from './StatusBadge.jsx';
import { useWindowedRows } from '../../shared/windowing.js';

// Each row's height, border included; the style sheet draws the rows at this height.
const DEVICE_ROW_HEIGHT = 53;

const DeviceRow = memo(({ device, status, position, total, onOpen }) => {
  const { message, t } = useTexts();
  const source = device.provider || device.manufacturer;
  return (
    <li aria-posinset={position} aria-setsize={total}>
      <button type="button" class="device-row" aria-label={t('devices.view', { device: device.name })}
        onClick={() => onOpen(device)}>
        <span class="class-icon"><Icon name={classIcon(device.class)} /></span>
        <span class="device-name">
          <strong>{device.name}</strong>
          <small>{message(classLabel(device.class))} · {source || message('Unknown provider')}</small>
        </span>
        <span class="device-version">{device.driverVersion || t('common.notReported')}</span>
        <span class="device-status"><StatusBadge status={status} /></span>
        <Icon name="chevron" className="icon chevron" />
      </button>
    </li>
  );
});

function DeviceRows({ devices, statuses, onOpen }) {
  const { listRef, start, end, before, height } = useWindowedRows(devices.length, DEVICE_ROW_HEIGHT);
  return (
    <ul class="device-rows" ref={listRef}
      style={{ '--device-row-height': `${DEVICE_ROW_HEIGHT}px`, height: `${height}px`, paddingTop: `${before}px` }}>
      {devices.slice(start, end).map((device, index) => (
        <DeviceRow key={device.id} device={device} status={statuses.get(device.id)} position={start + index + 1}
          total={devices.length} onOpen={onOpen} />
      ))}
    </ul>
  );
}

function EmptyInventory({ busy, onScan }) {
  const { message } = useTexts();
  return (
    <section class="empty-state">
      <span class="empty-icon"><Icon name="devices" /></span>
      <h2>{message('Start with a device scan')}</h2>
      <p>
        {message('See installed versions, hardware identifiers, and device errors.')}
        <br />
        {message('Then check the update sources available for this PC.')}
      </p>
      <button type="button" class="primary" disabled={busy} onClick={onScan}>
        {message(isHost ? 'Scan my devices' : 'Load sample preview')}
      </button>
      <p class="reassurance"><Icon name="shield" />{message('Scanning does not change your drivers.')}</p>
    </section>
  );
}

function InventorySummary({ devices, scannedAt, busy, onRescan }) {
  const { message, number, plural, t, time } = useTexts();
  // Counted again only when the inventory changes, not with every keystroke in the search field.
  const { connected, needingAttention } = useMemo(() => inventorySummary(devices), [devices]);
  return (
    <section class="inventory-summary">
      <span><strong>{number(connected)}</strong> {plural('devices.connected', connected)}</span>
      {needingAttention > 0 ? (
        <span class="summary-warning"><Icon name="warning" />{t('devices.needingAttention', { count: number(needingAttention) })}</span>
      ) : (
        <span class="summary-good"><Icon name="check" />{message('No device errors reported')}</span>
      )}
      <span class="summary-time">{message('Scanned at')} {time(scannedAt)}</span>
      <button type="button" disabled={busy || !isHost} onClick={onRescan}>{message('Rescan')}</button>
    </section>
  );
}

export function DriversScreen({ state, busy, controller, onToggleIgnored }) {
  const { message, number } = useTexts();
  const [openDevice, setOpenDevice] = useState(null);
  const inventory = state.status.inventory;
  const devices = useMemo(() => listedDevices(inventory?.devices), [inventory?.devices]);
  const { search, classFilter } = state.driversView;
  const ignoredDevices = state.settings.ignoredDevices;

  const byDevice = useMemo(() => offersByDevice(state.status.search), [state.status.search]);
  const statuses = useMemo(
    () => new Map(devices.map((device) => [device.id, deviceStatus(device, ignoredDevices, byDevice)])),
    [devices, ignoredDevices, byDevice],
  );
  const classes = useMemo(() => classOptions(devices), [devices]);
  const listedSearch = useDeferredValue(search);
  const matching = useMemo(() => filterDevices(devices, listedSearch, classFilter), [devices, listedSearch, classFilter]);
  const setView = controller.setDriversView;
  const clearFilters = () => setView({ search: '', classFilter: 'all' });

  return (
    <section class="screen drivers-screen" data-screen="drivers">
      {inventory ? (
        <>
          <InventorySummary devices={devices} scannedAt={inventory.scannedAt} busy={busy}
            onRescan={() => controller.runCommand('scan_devices')} />
          <section class="panel" aria-label={message('Installed drivers')}>
            <h2 class="panel-title">{message('Installed drivers')}</h2>
            <div class="toolbar">
              <label class="search-field">
                <Icon name="search" />
                <input type="search" aria-label={message('Search devices')} value={search}
                  placeholder={message('Search devices, manufacturers, or hardware IDs')}
                  onInput={(event) => setView({ search: event.currentTarget.value })} />
                {search !== '' && (
                  <button type="button" class="icon-button" aria-label={message('Clear search')} title={message('Clear search')}
                    onClick={() => setView({ search: '' })}>
                    <Icon name="close" />
                  </button>
                )}
              </label>
              <select aria-label={message('Filter by device type')} value={classFilter}
                onChange={(event) => setView({ classFilter: event.currentTarget.value })}>
                <option value="all">{message('All device types')}</option>
                {/* A filter the rescan left without devices stays chosen and shows no rows. */}
                {classFilter !== 'all' && !classes.includes(classFilter) && (
                  <option value={classFilter}>{message(classLabel(classFilter))}</option>
                )}
                {classes.map((name) => <option key={name} value={name}>{message(classLabel(name))}</option>)}
              </select>
            </div>
            <div class="device-table" role="region" aria-label={message('Device inventory')}>
              <div class="table-head" aria-hidden="true">
                <span>{message('DEVICE')}</span>
                <span>{message('INSTALLED VERSION')}</span>
                <span>{message('STATUS')}</span>
              </div>
              {matching.length > 0 ? (
                <DeviceRows devices={matching} statuses={statuses} onOpen={setOpenDevice} />
              ) : (
                <div class="no-match">
                  <strong>{message('No matching devices')}</strong>
                  <p>{message('Try a different name, manufacturer, or device type.')}</p>
                  <button type="button" onClick={clearFilters}>{message('Clear filters')}</button>
                </div>
              )}
              <footer class="table-foot">
                <span>{number(matching.length)} {message('of')} {number(devices.length)} {message('devices')}</span>
                <span>{message('Installed does not mean latest available.')}</span>
              </footer>
            </div>
          </section>
        </>
      ) : (
        <EmptyInventory busy={busy} onScan={() => controller.startScan()} />
      )}
      <CoverageList sources={state.status.search?.sources} />
      {openDevice && (
        <DeviceDialog device={openDevice}
          status={deviceStatus(openDevice, ignoredDevices, byDevice)}
          ignored={ignoredDevices.includes(openDevice.id)} busy={busy}
          onToggleIgnored={() => onToggleIgnored(openDevice.id, !ignoredDevices.includes(openDevice.id))}
          onClose={() => setOpenDevice(null)} />
      )}
    </section>
  );
}
