import { useEffect, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { useTexts } from '../../texts/provider.jsx';
import { BackendDetail, BackendFailure, BackendList } from '../../shared/BackendDetail.jsx';
import {
  blockerKey, canCreateRestorePoint, canRestore, creationAvailable, creationView, describedPoint, observationKey,
  restorationExpired,
  restorationHeadline, restorePointReviewValid, withResultFirst, withResultReplaced,
} from './recovery.js';

const TICK_MS = 1000;
const nowSeconds = () => Date.now() / 1000;

// A clock in fractional seconds that ticks while `running`.
function useClock(running) {
  const [now, setNow] = useState(nowSeconds);
  useEffect(() => {
    if (!running) return undefined;
    setNow(nowSeconds());
    const timer = setInterval(() => setNow(nowSeconds()), TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

// A card's state is kept by the controller, so that an open review, its consent and the last
// answers outlive a visit to another page; a reload starts afresh. `run` admits one request of
// the card at a time (`working` names the flag that says one runs) and hands the request an
// `answered` patch that drops what arrives after the user left the page.
function keptCard(controller, state, key, initial, working) {
  const card = state.recoveryCards[key] ?? initial;
  const current = () => controller.getState().recoveryCards[key] ?? initial;
  const patch = (change) => {
    const now = current();
    controller.keepRecoveryCard(key, { ...now, ...(typeof change === 'function' ? change(now) : change) });
  };
  async function run(start, body, failed) {
    if (current()[working]) return;
    const visit = controller.getState().visit;
    const answered = (change) => {
      if (controller.getState().visit === visit) patch(change);
    };
    patch(start);
    try {
      await body(answered);
    } catch (failure) {
      answered(failed(failureText(failure)));
    } finally {
      patch({ [working]: initial[working] });
    }
  }
  return { card, current, patch, run };
}

function Fact({ label, children }) {
  return <div><dt>{label}</dt><dd>{children}</dd></div>;
}

function Warnings({ texts }) {
  if (!Array.isArray(texts) || texts.length === 0) return null;
  return <BackendList texts={texts} />;
}

function CreationResult({ creation, previous }) {
  const { date, message, number, t } = useTexts();
  const { outcome, historyWarning } = creation;
  const view = creationView(outcome);
  return (
    <div class="panel-answer restore-point-result" data-status={outcome.status}>
      {previous && <p class="muted">{t('workspace.recovery.point.previous')}</p>}
      <strong>{t(view.headline)}</strong>
      {outcome.message && <p>{message(outcome.message)}</p>}
      {view.uncertain && <p>{t('workspace.recovery.point.mayHaveCreated')}</p>}
      {view.disabledNote && <p>{t('workspace.recovery.point.noSettingChange')}</p>}
      <dl class="device-fields">
        {view.created && (
          <Fact label={t('workspace.recovery.point.id')}>{number(outcome.restorePointId, { useGrouping: false })}</Fact>
        )}
        <Fact label={t('workspace.recovery.point.time')}>{date(outcome.createdAt)}</Fact>
        <Fact label={t('workspace.recovery.operationId')}>{outcome.operationId}</Fact>
      </dl>
      {historyWarning && (
        <div class="restore-point-history">
          <strong>{t('workspace.recovery.point.historyFailed')}</strong>
          <p>{message(historyWarning)}</p>
          <p>{t('workspace.recovery.point.keepResult')}</p>
        </div>
      )}
      <p class="muted">{t('workspace.recovery.point.fresh')}</p>
    </div>
  );
}

const RESTORE_POINT_CARD = Object.freeze({
  review: null, consent: false, creation: null, previous: false, action: null, error: null, uncertain: false,
});

function RestorePointCard({ state, controller, busy, desktop }) {
  const { date, message, t } = useTexts();
  const { card, current, patch, run } = keptCard(controller, state, 'restore-point', RESTORE_POINT_CARD, 'action');
  const now = useClock(card.review !== null);

  const act = (action, body) => {
    if (!desktop || busy) return;
    run({ action, error: null, uncertain: false }, body, (error) => ({ error, uncertain: action === 'create' }));
  };

  const prepare = () => act('prepare', async (answered) => {
    patch({ review: null, consent: false, previous: current().creation !== null });
    const review = await controller.runConfirmed('prepare_restore_point');
    answered({ review });
  });

  const create = () => {
    const review = card.review;
    if (!canCreateRestorePoint(review, { desktop, busy, consent: card.consent, now: nowSeconds() })) return;
    act('create', async (answered) => {
      patch({ review: null, consent: false, previous: current().creation !== null });
      const creation = await controller.runConfirmed('create_restore_point', { planId: review.plan.id, confirmed: true });
      answered({ creation, previous: false });
    });
  };

  const { review } = card;
  const available = review && creationAvailable(review, desktop);
  const described = review && describedPoint(review.plan);
  const valid = review && restorePointReviewValid(review.plan, now);
  return (
    <section class="panel restore-point-card" data-panel="restore-point" aria-label={t('workspace.recovery.point.title')}>
      <h2>{t('workspace.recovery.point.title')}</h2>
      <p class="muted">{t('workspace.recovery.point.intro')}</p>
      <button type="button" class="restore-point-review" disabled={!desktop || busy || card.action !== null}
        onClick={prepare}>
        {t('workspace.recovery.point.create')}
      </button>
      {!desktop && <p class="muted">{t('workspace.recovery.point.desktopOnly')}</p>}
      {card.action && (
        <p class="muted" role="status">
          {t(card.action === 'prepare' ? 'workspace.recovery.point.preparing' : 'workspace.recovery.point.waiting')}
        </p>
      )}
      {card.error && (
        <div class="panel-failure" role="alert">
          <BackendDetail text={card.error} class="restore-point-failure" />
          {card.uncertain && <p>{t('workspace.recovery.point.mayHaveCreated')}</p>}
          <p>{t('workspace.recovery.point.fresh')}</p>
        </div>
      )}
      {review && (
        <div class="review restore-point-review-box">
          <strong>{t('workspace.recovery.point.reviewTitle')}</strong>
          {review.plan.message && <p>{message(review.plan.message)}</p>}
          <dl class="device-fields">
            <Fact label={t('workspace.recovery.point.description')}>{described.name}</Fact>
            {described.identity && (
              <Fact label={t('label.restorePoint.identity')}><code>{described.identity}</code></Fact>
            )}
            <Fact label={t('workspace.recovery.point.validUntil')}>{date(review.plan.expiresAt)}</Fact>
          </dl>
          <p>
            {review.plan.requiresAdmin && <span class="badge tone-neutral">{t('workspace.recovery.point.admin')}</span>}{' '}
            {review.plan.requiresSignedBuild && <span class="badge tone-neutral">{t('workspace.recovery.point.signed')}</span>}
          </p>
          <Warnings texts={review.plan.warnings} />
          {!available && (
            <div class="restore-point-blocker">
              <strong>{t('workspace.recovery.point.reviewOnly')}</strong>
              <p>{t('workspace.recovery.point.unavailableHere')}</p>
              {review.blocker && <p class="muted restore-point-blocker-text">{message(review.blocker)}</p>}
              {!desktop && <p class="muted">{t('workspace.recovery.point.desktopOnly')}</p>}
            </div>
          )}
          {!valid && <p class="panel-failure">{t('workspace.recovery.point.expired')}</p>}
          <label class="check-field">
            <input type="checkbox" class="restore-point-consent" checked={card.consent} disabled={busy || !available || !valid}
              onChange={(event) => patch({ consent: event.currentTarget.checked })} />
            {t('workspace.recovery.point.consent')}
          </label>
          <div class="panel-actions">
            <button type="button" disabled={busy} onClick={() => patch({ review: null, consent: false })}>
              {t('workspace.recovery.point.dismiss')}
            </button>
            <button type="button" class="primary restore-point-confirm"
              disabled={!canCreateRestorePoint(review, { desktop, busy, consent: card.consent, now })} onClick={create}>
              {t('workspace.recovery.point.confirm')}
            </button>
          </div>
        </div>
      )}
      {card.creation && <CreationResult creation={card.creation} previous={card.previous} />}
    </section>
  );
}

function PackageEvidence({ device }) {
  const { bytes, message, plural, t } = useTexts();
  if (device.packageAssessmentError) {
    return <p class="panel-failure">{t('workspace.recovery.package.failed', { error: message(device.packageAssessmentError) })}</p>;
  }
  const assessment = device.packageAssessment;
  if (!assessment) return null;
  const confirmed = (value) => value || t('workspace.recovery.package.notConfirmed');
  const verified = (value) => t(value ? 'workspace.recovery.package.verified' : 'workspace.recovery.package.required');
  const files = Array.isArray(assessment.files) ? assessment.files : [];
  const effects = assessment.effects ?? {};
  return (
    <details class="package-evidence">
      <summary>{t('workspace.recovery.package.title')}</summary>
      <dl class="device-fields">
        <Fact label={t('workspace.recovery.package.authentication')}>
          {t(assessment.authenticated ? 'workspace.recovery.package.authenticated' : 'workspace.recovery.package.notConfirmed')}
        </Fact>
        <Fact label={t('workspace.recovery.package.publisher')}>{confirmed(assessment.catalogSigner)}</Fact>
        <Fact label={t('workspace.recovery.package.catalog')}>{confirmed(assessment.catalogName)}</Fact>
        <Fact label={t('workspace.recovery.package.payload')}>
          {plural('workspace.recovery.package.files', files.length, { size: bytes(assessment.totalBytes) })}
        </Fact>
        <Fact label={t('workspace.recovery.package.policy')}>{verified(assessment.currentWindowsPolicyVerified)}</Fact>
        <Fact label={t('workspace.recovery.package.backup')}>{verified(assessment.recordedBackupMatchVerified)}</Fact>
      </dl>
      <BackendDetail text={assessment.authenticationError} class="panel-failure" />
      <BackendDetail text={effects.analysisError} class="panel-failure" />
      {effects.selectedSection && (
        <p>{t('workspace.recovery.package.section', { section: effects.selectedSection })}</p>
      )}
      {Array.isArray(effects.findings) && effects.findings.length > 0 && (
        <ul>
          {effects.findings.map((finding, index) => (
            <li key={index}>{finding.section} · {finding.directive}: {message(finding.reason)}</li>
          ))}
        </ul>
      )}
      {files.length > 0 && (
        <details>
          <summary>{t('workspace.recovery.package.fileEvidence')}</summary>
          <ul class="file-evidence">
            {files.map((file) => (
              <li key={file.relativeName}>{file.relativeName} · {bytes(file.bytes)} · SHA-256: {file.sha256}</li>
            ))}
          </ul>
        </details>
      )}
      <p class="muted">{t('workspace.recovery.package.unavailable')}</p>
    </details>
  );
}

function Inspection({ devices, inventory }) {
  const { message, number, t } = useTexts();
  if (devices.length === 0) return <p class="muted">{t('workspace.recovery.noDeviceState')}</p>;
  const nameOf = (id) => inventory?.devices?.find((device) => device.id === id)?.name ?? t('workspace.recovery.recordedDevice');
  const version = (value) => value || t('common.unknown');
  return (
    <ul class="recovery-devices">
      {devices.map((device) => (
        <li key={device.deviceId}>
          <strong>{nameOf(device.deviceId)}</strong>
          <p class="muted">
            {t('workspace.recovery.versions', {
              current: version(device.currentVersion), previous: version(device.previousVersion),
              candidates: number(device.candidateCount),
            })}
          </p>
          {device.message && <p>{message(device.message)}</p>}
          <PackageEvidence device={device} />
          {Array.isArray(device.blockers) && device.blockers.length > 0 && (
            <ul class="recovery-blockers">
              {device.blockers.map((blocker, index) => <li key={`${blocker}-${index}`}>{t(blockerKey(blocker))}</li>)}
            </ul>
          )}
        </li>
      ))}
    </ul>
  );
}

function RestorationResult({ result, onCheck, disabled }) {
  const { message, t } = useTexts();
  return (
    <li class="restoration-result" data-outcome={result.outcome}>
      <strong>{t(restorationHeadline(result.outcome))}</strong>
      {result.message && <p>{message(result.message)}</p>}
      <p class="muted">{result.operationId}</p>
      {result.rebootRequired && <p>{t('workspace.recovery.result.restart')}</p>}
      {result.observationStatus && (
        <p>
          {t('workspace.recovery.observation.latest')} {t(observationKey(result.observationStatus))}{' '}
          {t('workspace.recovery.observation.preserved')}
        </p>
      )}
      <button type="button" disabled={disabled} onClick={onCheck}>{t('workspace.recovery.checkState')}</button>
    </li>
  );
}

const RESTORATION_PANEL = Object.freeze({ targets: null, plan: null, consent: false, results: [], working: false, error: null });

function RestorationPanel({ record, state, controller, busy, desktop }) {
  const { message, plural, t } = useTexts();
  const { card: panel, patch, run } = keptCard(controller, state, `restoration:${record.id}`, RESTORATION_PANEL,
    'working');
  const now = useClock(panel.plan !== null);
  const closed = !desktop || busy || panel.working;
  const sourceId = record.id;

  const act = (body) => {
    if (closed) return;
    run({ working: true, error: null }, body, (error) => ({ error }));
  };

  const review = () => act(async (answered) => {
    patch({ plan: null, consent: false });
    const targets = await controller.runConfirmed('recovery_targets', { sourceId });
    answered({ targets });
  });
  const receipts = () => act(async (answered) => {
    const results = await controller.runConfirmed('restoration_results', { sourceId });
    answered({ results });
  });
  const verify = (target) => act(async (answered) => {
    patch({ plan: null, consent: false });
    const plan = await controller.runConfirmed('prepare_restoration', { sourceId, targetKey: target.key });
    answered({ plan });
  });
  const restore = () => {
    const plan = panel.plan;
    if (!canRestore(plan, { desktop, busy: busy || panel.working, consent: panel.consent, now: nowSeconds() })) return;
    act(async (answered) => {
      patch({ plan: null, consent: false });
      const result = await controller.runConfirmed('execute_restoration', { planId: plan.id, confirmed: true });
      answered((current) => ({ results: withResultFirst(current.results, result) }));
    });
  };
  const check = (result) => act(async (answered) => {
    const answer = await controller.runConfirmed('reconcile_restoration', { sourceId, operationId: result.operationId });
    answered((current) => ({ results: withResultReplaced(current.results, answer) }));
  });

  const { plan } = panel;
  const version = (value, fallback) => value || t(fallback);
  return (
    <div class="restoration-panel" data-panel="restoration">
      <h3>{t('workspace.recovery.restoration.title')}</h3>
      <div class="panel-actions">
        <button type="button" disabled={closed} onClick={review}>{t('workspace.recovery.restoration.review')}</button>
        <button type="button" disabled={closed} onClick={receipts}>{t('workspace.recovery.restoration.receipts')}</button>
      </div>
      <BackendFailure text={panel.error} />
      {panel.targets && panel.targets.length === 0 && <p class="muted">{t('workspace.recovery.restoration.none')}</p>}
      {panel.targets && panel.targets.length > 0 && (
        <ul class="restoration-targets">
          {panel.targets.map((target) => (
            <li key={target.key}>
              <strong>{target.deviceName}</strong>
              <span class="plan-versions">
                {version(target.currentVersion, 'workspace.recovery.unknownCurrent')} →{' '}
                {version(target.previousVersion, 'workspace.recovery.unknownPrevious')}
              </span>
              {target.message && <p class="muted">{message(target.message)}</p>}
              <button type="button" disabled={closed || target.canReview !== true} onClick={() => verify(target)}>
                {t('workspace.recovery.restoration.verify')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {plan && (
        <div class="review restoration-review">
          <p class="review-label">{t('workspace.recovery.restoration.reviewLabel')}</p>
          <strong>
            {t('workspace.recovery.restoration.restore', { name: plan.target?.deviceName ?? '' })}{' '}
            {version(plan.target?.currentVersion, 'workspace.recovery.unknownCurrent')} →{' '}
            {version(plan.target?.previousVersion, 'workspace.recovery.unknownPrevious')}
          </strong>
          <p class="muted">
            {plural('workspace.recovery.restoration.files', plan.authenticatedFileCount)} {plan.catalogSigner}
          </p>
          <Warnings texts={plan.warnings} />
          <p>{t('workspace.recovery.restoration.notice')}</p>
          {restorationExpired(plan, now) ? (
            <p class="panel-failure">{t('workspace.recovery.restoration.expired')}</p>
          ) : (
            <label class="check-field">
              <input type="checkbox" checked={panel.consent} disabled={closed}
                onChange={(event) => patch({ consent: event.currentTarget.checked })} />
              {t('workspace.recovery.restoration.consent')}
            </label>
          )}
          <div class="panel-actions">
            <button type="button" disabled={panel.working} onClick={() => patch({ plan: null, consent: false })}>
              {t('workspace.recovery.restoration.cancel')}
            </button>
            <button type="button" class="danger"
              disabled={!canRestore(plan, { desktop, busy: busy || panel.working, consent: panel.consent, now })}
              onClick={restore}>
              {t('workspace.recovery.restoration.confirm')}
            </button>
          </div>
        </div>
      )}
      {panel.results.length > 0 && (
        <ul class="restoration-results">
          {panel.results.map((result) => (
            <RestorationResult key={result.operationId} result={result} disabled={closed} onCheck={() => check(result)} />
          ))}
        </ul>
      )}
    </div>
  );
}

function RecordCard({ record, state, controller, busy, desktop, restorable }) {
  const { date, number, t } = useTexts();
  const inspection = state.recoveryInspections[record.id];
  const inspect = async () => {
    const devices = await controller.runCommand('inspect_recovery', { operationId: record.id });
    if (devices !== undefined) controller.keepInspection(record.id, devices);
  };
  const names = Array.isArray(record.deviceNames) && record.deviceNames.length > 0
    ? record.deviceNames.join(', ') : t('workspace.recovery.driverOperation');
  return (
    <li class="panel recovery-record" data-record={record.id}>
      <h3>{date(record.createdAt)}</h3>
      <span class={record.canRestore ? 'badge tone-accent' : 'badge tone-neutral'}>{record.status}</span>
      <p><strong>{names}</strong></p>
      {record.message && <p>{record.message}</p>}
      <dl class="device-fields">
        <Fact label={t('workspace.recovery.backups')}>{number(record.backupCount)}</Fact>
        <Fact label={t('workspace.recovery.recordId')}>{record.id}</Fact>
      </dl>
      {record.rebootRequired && <p>{t('workspace.recovery.restartReported')}</p>}
      <div class="panel-actions">
        <button type="button" disabled={!desktop || busy || !controller.hasCommand('inspect_recovery')} onClick={inspect}>
          {t('workspace.recovery.inspect')}
        </button>
        <button type="button" disabled={!desktop || busy || !controller.hasCommand('export_operation_report')}
          onClick={() => controller.runCommand('export_operation_report', { operationId: record.id })}>
          {t('workspace.recovery.export')}
        </button>
      </div>
      {inspection && <Inspection devices={inspection} inventory={state.status.inventory} />}
      {restorable && <RestorationPanel record={record} state={state} controller={controller} busy={busy} desktop={desktop} />}
    </li>
  );
}

const RESTORATION_COMMANDS = ['recovery_targets', 'prepare_restoration', 'execute_restoration', 'restoration_results',
  'reconcile_restoration'];

// The restore-point card, the recovery records with their inspection and the reviewed restoration
// of a recorded device; nothing here changes a driver without a confirmed review.
export function RecoveryScreen({ state, busy, controller }) {
  const { t } = useTexts();
  const desktop = controller.hasCommand('get_recovery') && !state.preview;
  const pointDesktop = controller.hasCommand('prepare_restore_point') && controller.hasCommand('create_restore_point') &&
    !state.preview;
  const restorable = RESTORATION_COMMANDS.every((name) => controller.hasCommand(name));
  const records = Array.isArray(state.recovery) ? state.recovery : [];
  return (
    <section class="screen recovery-screen" data-screen="recovery">
      <RestorePointCard state={state} controller={controller} busy={busy} desktop={pointDesktop} />
      <aside class="panel recovery-info">
        <strong>{t('workspace.recovery.stays')}</strong>
        <p class="muted">{t('workspace.recovery.infoNote')}</p>
      </aside>
      {records.length === 0 ? (
        <div class="empty-state">
          <strong>{t('workspace.recovery.emptyTitle')}</strong>
          <p class="muted">{t('workspace.recovery.emptyNote')}</p>
        </div>
      ) : (
        <ul class="recovery-records">
          {records.map((record) => (
            <RecordCard key={record.id} record={record} state={state} controller={controller} busy={busy} desktop={desktop}
              restorable={restorable} />
          ))}
        </ul>
      )}
    </section>
  );
}
