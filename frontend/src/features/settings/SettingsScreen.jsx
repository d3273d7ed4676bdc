import { useEffect, useState } from 'preact/hooks';

import { PRODUCT_NAME, PRODUCT_VERSION } from '../../shell/product.js';
import { settingsUpdateLine } from '../../shell/update-card.js';
import { useTexts } from '../../texts/provider.jsx';
import {
  IDLE_MINUTES, INTERVALS, SCHEDULE_CHECKBOXES, catalogReady, catalogStateKey, changeForm, companionNote, deviceName,
  exclusionParts, feedStateKey, formChanged, formFrom, preferencesText, receiptKey as receiptKeyOf, scheduleNote,
} from './settings.js';
import { BackendDetail } from '../../shared/BackendDetail.jsx';
import { ThemePicker } from './ThemePicker.jsx';

function Fact({ label, children }) {
  return <div><dt>{label}</dt><dd>{children}</dd></div>;
}

function ScheduleReceipt({ schedule }) {
  const { date, number, t } = useTexts();
  const note = scheduleNote(schedule);
  const values = note.values && {
    offers: number(note.values.offers), checked: number(note.values.checked), total: number(note.values.total),
  };
  return (
    <div class="schedule-receipt" data-schedule-status={schedule.running ? 'running' : schedule.status}>
      <strong>{t(receiptKeyOf(schedule))}</strong>
      {note.key && <p>{t(note.key, values)}</p>}
      <BackendDetail text={note.detail} class="" />
      {schedule.nextDue != null && (
        <p class="muted">
          {t('workspace.settings.nextDue')} {date(schedule.nextDue)}
          {schedule.retryAfter != null && t('workspace.settings.recheck', { time: date(schedule.retryAfter) })}
        </p>
      )}
      {schedule.lastScan && (
        <p class="muted">
          {t('workspace.settings.lastScan', {
            date: date(schedule.lastScan.checkedAt), offers: number(schedule.lastScan.offers),
            checked: number(schedule.lastScan.sourcesChecked), total: number(schedule.lastScan.sourceCount),
          })}
        </p>
      )}
    </div>
  );
}

function ScheduleCard({ state, busy, controller, desktop }) {
  const { number, t } = useTexts();
  const schedule = state.schedule;
  const recordText = preferencesText(schedule?.preferences);
  const [form, setForm] = useState(() => formFrom(schedule?.preferences));
  // A record that arrives while the user edits replaces the form only when its preferences changed.
  useEffect(() => setForm(formFrom(schedule?.preferences)), [recordText]);
  const locked = busy || !desktop;
  const change = (field, value) => setForm((current) => changeForm(current, field, value));
  return (
    <section class="panel settings-card" data-panel="schedule">
      <h2>{t('workspace.settings.scheduleTitle')}</h2>
      <p class="muted">{t('workspace.settings.scheduleIntro')}</p>
      <label class="check-field">
        <input type="checkbox" checked={form.enabled} disabled={locked}
          onChange={(event) => change('enabled', event.currentTarget.checked)} />
        {t('workspace.settings.enable')}
      </label>
      <div class="settings-fields">
        <label>
          {t('workspace.settings.every')}
          <select value={String(form.intervalDays)} disabled={locked || !form.enabled}
            onChange={(event) => change('intervalDays', Number(event.currentTarget.value))}>
            {INTERVALS.map(([days, key]) => <option key={days} value={String(days)}>{t(key)}</option>)}
          </select>
        </label>
        <label>
          {t('workspace.settings.idle')}
          <select value={String(form.idleMinutes)} disabled={locked || !form.enabled}
            onChange={(event) => change('idleMinutes', Number(event.currentTarget.value))}>
            {IDLE_MINUTES.map((minutes) => (
              <option key={minutes} value={String(minutes)}>
                {minutes === 0 ? t('workspace.settings.noIdle') : t('workspace.settings.minutes', { count: number(minutes) })}
              </option>
            ))}
          </select>
        </label>
      </div>
      {SCHEDULE_CHECKBOXES.map(([field, key]) => (
        <label key={field} class="check-field">
          <input type="checkbox" data-field={field} checked={form[field]} disabled={locked || !form.enabled}
            onChange={(event) => change(field, event.currentTarget.checked)} />
          {t(key)}
        </label>
      ))}
      <p class="muted">{t('workspace.settings.closedNote')}</p>
      {schedule && <ScheduleReceipt schedule={schedule} />}
      <div class="panel-actions">
        <button type="button" class="primary" disabled={locked || !formChanged(form, schedule)}
          onClick={() => controller.runCommand('configure_schedule', { preferences: form })}>
          {t('workspace.settings.save')}
        </button>
        <button type="button" disabled={locked} onClick={() => controller.runCommand('get_schedule')}>
          {t('workspace.settings.refresh')}
        </button>
      </div>
      {!desktop && <p class="muted">{t('workspace.settings.schedulePreview')}</p>}
    </section>
  );
}

function IgnoredDevices({ state, busy, controller }) {
  const { number, t } = useTexts();
  const ids = state.settings.ignoredDevices;
  return (
    <div class="settings-row" data-list="ignored-devices">
      <h3>{t('workspace.settings.ignoredDevices')} <span class="badge tone-neutral">{number(ids.length)}</span></h3>
      <p class="muted">{t('workspace.settings.ignoredDevicesNote')}</p>
      <ul class="exclusion-list">
        {ids.map((id) => (
          <li key={id}>
            <strong>{deviceName(state.status.inventory, id) ?? t('workspace.settings.previousDevice')}</strong>
            <span class="muted">{id}</span>
            <button type="button" disabled={busy} onClick={() => controller.setIgnored(id, false)}>
              {t('workspace.settings.removeExclusion')}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function IgnoredUpdates({ state, busy, controller, desktop }) {
  const { number, t } = useTexts();
  const exclusions = state.settings.ignoredUpdates;
  return (
    <div class="settings-row" data-list="ignored-updates">
      <h3>{t('workspace.settings.ignoredUpdates')} <span class="badge tone-neutral">{number(exclusions.length)}</span></h3>
      <p class="muted">{t('workspace.settings.ignoredUpdatesNote')}</p>
      <ul class="exclusion-list">
        {exclusions.map((exclusion) => {
          const parts = exclusionParts(exclusion);
          return (
            <li key={exclusion.key}>
              <strong>{exclusion.title}</strong>
              <span class="muted">
                {t(parts.version.key, parts.version.values)} · {number(parts.devices.count)} {t(parts.devices.key)} · {t(parts.source)}
              </span>
              <button type="button" disabled={busy || !desktop}
                onClick={() => controller.runCommand('remove_update_exclusion', { key: exclusion.key })}>
                {t('workspace.settings.removeExclusion')}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function CatalogCard({ state, busy, controller, desktop }) {
  const { date, number, t } = useTexts();
  const catalog = state.catalogStatus;
  const read = catalog && typeof catalog.status === 'string';
  const ready = catalogReady(catalog);
  const check = catalog?.lastFeedCheck;
  const count = (value) => (value == null ? t('common.notReported') : number(value, { useGrouping: false }));
  return (
    <section class="panel settings-card" data-panel="catalog">
      <h3>{t('workspace.settings.catalogTitle')}</h3>
      <p>
        {read ? t(catalogStateKey(catalog.status)) : t('workspace.settings.catalogUnread')}{' '}
        <span class={ready ? 'badge tone-accent' : 'badge tone-neutral'}>
          {t(ready ? 'workspace.settings.catalogValid' : 'workspace.settings.catalogUnavailable')}
        </span>
      </p>
      {ready && (
        <dl class="device-fields">
          <Fact label={t('workspace.settings.catalogVersion')}>{count(catalog.sequence)}</Fact>
          <Fact label={t('workspace.settings.catalogPackages')}>{count(catalog.packageCount)}</Fact>
          <Fact label={t('workspace.settings.catalogValidUntil')}>
            {catalog.expiresAt == null ? t('common.notReported') : date(catalog.expiresAt)}
          </Fact>
        </dl>
      )}
      <p class="muted">{catalog?.feed ? t(feedStateKey(catalog.feed.status)) : t('workspace.settings.feedUnread')}</p>
      {check && (
        <div class="catalog-check" data-outcome={check.outcome}>
          <strong>{t(check.outcome === 'failed' ? 'workspace.settings.feedFailed' : 'workspace.settings.feedChecked')}</strong>
          <BackendDetail text={check.message} class="" />
          <p class="muted">{t('workspace.settings.feedCheckedAt', { time: date(check.checkedAt) })}</p>
        </div>
      )}
      <div class="panel-actions">
        <button type="button" disabled={!desktop || busy || catalog?.canRefresh !== true}
          onClick={() => controller.runCommand('refresh_catalog')}>
          {t('workspace.settings.checkCatalog')}
        </button>
        <button type="button" disabled={!desktop || busy || catalog?.keyConfigured !== true}
          onClick={() => controller.runCommand('import_catalog')}>
          {t('workspace.settings.importCatalog')}
        </button>
      </div>
      <p class="muted">{t('workspace.settings.catalogNote')}</p>
      {!desktop && <p class="muted">{t('workspace.settings.catalogPreview')}</p>}
    </section>
  );
}

function CompanionRow({ state, busy, controller, desktop }) {
  const { t } = useTexts();
  const companion = state.companion;
  let text = null;
  let detail = null;
  if (!desktop) text = t('workspace.settings.companionPreview');
  else if (!companion) text = t('workspace.settings.companionChecking');
  else {
    const note = companionNote(companion);
    text = note.key && t(note.key);
    detail = note.detail;
  }
  return (
    <div class="settings-row" data-row="companion">
      <h3>{t('workspace.settings.companionTitle')}</h3>
      {text && <p class="muted">{text}</p>}
      <BackendDetail text={detail} />
      <div class="panel-actions">
        <button type="button" disabled={!desktop || busy || companion?.status !== 'available'}
          onClick={() => controller.runCommand('open_companion')}>
          {t('workspace.settings.openCompanion')}
        </button>
        <button type="button" disabled={!desktop || busy} onClick={() => controller.runCommand('get_companion_status')}>
          {t('workspace.settings.checkCompanion')}
        </button>
      </div>
    </div>
  );
}

// Preferences, exclusions, sources and the build; the application update card sits above the page.
export function SettingsScreen({ state, busy, controller }) {
  const { t } = useTexts();
  const desktop = controller.hasCommand('get_schedule');
  const scheduled = state.schedule?.preferences?.enabled === true;
  const updateLine = settingsUpdateLine(desktop, controller.hasCommand);
  return (
    <section class="screen settings-screen" data-screen="settings">
      <ScheduleCard state={state} busy={busy} controller={controller} desktop={desktop} />
      <section class="panel settings-card" data-panel="preferences">
        <h2>{t('workspace.settings.preferencesTitle')}</h2>
        <IgnoredDevices state={state} busy={busy} controller={controller} />
        <IgnoredUpdates state={state} busy={busy} controller={controller} desktop={desktop} />
        <div class="settings-row">
          <h3>{t('workspace.settings.installTitle')} <span class="badge tone-neutral">{t('workspace.settings.reviewRequired')}</span></h3>
          <p class="muted">{t('workspace.settings.installNote')}</p>
        </div>
        <div class="settings-row">
          <h3>
            {t('workspace.settings.backgroundTitle')}{' '}
            <span class="badge tone-neutral">{t(scheduled ? 'workspace.settings.scheduled' : 'workspace.settings.manual')}</span>
          </h3>
          <p class="muted">{t('workspace.settings.backgroundNote')}</p>
        </div>
      </section>
      <section class="panel settings-card" data-panel="privacy">
        <h2>{t('workspace.settings.privacyTitle')}</h2>
        <CatalogCard state={state} busy={busy} controller={controller} desktop={desktop} />
        <div class="settings-row">
          <h3>{t('workspace.settings.inventoryTitle')}</h3>
          <p class="muted">{t('workspace.settings.inventoryNote')}</p>
        </div>
        <div class="settings-row">
          <h3>{t('workspace.settings.telemetryTitle')} <span class="badge tone-neutral">{t('workspace.settings.none')}</span></h3>
          <p class="muted">{t('workspace.settings.telemetryNote')}</p>
        </div>
        <div class="settings-row">
          <h3>{t('workspace.settings.reportTitle')}</h3>
          <p class="muted">{t('workspace.settings.reportNote')}</p>
          <button type="button" disabled={!desktop || busy || !controller.hasCommand('export_diagnostics')}
            onClick={() => controller.runCommand('export_diagnostics')}>
            {t('workspace.settings.exportDiagnostics')}
          </button>
        </div>
      </section>
      <section class="panel settings-card" data-panel="about">
        <h2>{t('workspace.settings.aboutTitle')}</h2>
        <p>
          <strong>{PRODUCT_NAME} {PRODUCT_VERSION}</strong> · {t('workspace.settings.driverUpdates')}{' '}
          <span class="badge tone-neutral">{PRODUCT_VERSION}</span>
        </p>
        {updateLine && <p class="muted" data-update-status="not-configured">{t(updateLine.key)}</p>}
        <CompanionRow state={state} busy={busy} controller={controller} desktop={desktop} />
      </section>
      <ThemePicker />
    </section>
  );
}
