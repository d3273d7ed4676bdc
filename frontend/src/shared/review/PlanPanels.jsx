import { useTexts } from '../../texts/provider.jsx';
import { NotBuiltNote } from '../NotBuiltNote.jsx';
import { createOpener } from './review-focus.js';
import { JOB_COMMANDS, jobActions, jobsNeedAttention, phaseTone, repairCheck } from './plans.js';
import { BackendFailure } from '../BackendDetail.jsx';

function Failure({ text }) {
  return <BackendFailure text={text} />;
}

const REPAIR_KEYS = {
  fixed: 'plans.repair.fixed', still: 'plans.repair.still', restart: 'plans.repair.restart', unchecked: 'plans.repair.unchecked',
};

export function PlanResult({ result, devices }) {
  const { message, t } = useTexts();
  const repaired = repairCheck(result, devices);
  return (
    <div class="plan-result" data-outcome={result.outcome}>
      <p class="panel-answer">{message(result.message)}</p>
      {result.rebootRequired && <p>{t('review.restartRequired')}</p>}
      {result.updates.length > 0 && (
        <ul class="plan-updates">
          {result.updates.map((update) => (
            <li key={update.id} data-result={update.result}>
              <strong>{update.title}</strong>{' '}
              <span>
                {message(update.result)}{update.rebootRequired && message(' · Restart required')}
                {update.hresult != null && <> · {message('Windows result:')} {update.hresult}</>}
              </span>
            </li>
          ))}
        </ul>
      )}
      {repaired.length > 0 && (
        <div class="repair-check" data-repair-check>
          <strong>{message('Device check after the install')}</strong>
          <ul class="plain-list">
            {repaired.map((device) => (
              <li key={device.name} data-repair={device.state}>{t(REPAIR_KEYS[device.state], { name: device.name, code: device.code })}</li>
            ))}
          </ul>
        </div>
      )}
      {result.backupId != null && <p class="muted">{message('Recovery record:')} <code>{result.backupId}</code></p>}
    </div>
  );
}

const PHASES = ['needsReview', 'running', 'completed', 'failed', 'partial', 'pendingRestart', 'verificationRequired',
  'needsAttention', 'cancelled'];
const phaseLabel = (t, phase) => (PHASES.includes(phase) ? t(`workspace.jobs.phase.${phase}`) : phase);
const RESULT_STATUSES = ['installed', 'downloaded', 'failed', 'skipped', 'available', 'pendingRestart', 'verificationRequired',
  'unknown'];
const resultStatus = (t, message, status) =>
  (RESULT_STATUSES.includes(status) ? t(`workspace.jobs.status.${status}`) : message(status));

function LatestResults({ job, attempt }) {
  const { message, t } = useTexts();
  if (!Array.isArray(attempt?.results) || attempt.results.length === 0) return null;
  const title = (id) => job.items.find((item) => item.id === id)?.title ?? t('workspace.jobs.recordedUpdate');
  return (
    <details class="job-results">
      <summary>{t('workspace.jobs.latestResults')}</summary>
      <ul>
        {attempt.results.map((result, index) => (
          <li key={`${result.updateId}-${index}`}>
            {title(result.updateId)}: {resultStatus(t, message, result.status)}
            {result.rebootRequired && t('workspace.jobs.restartReported')}
            {result.hresult != null && t('workspace.jobs.windowsResult', { code: result.hresult })}
          </li>
        ))}
      </ul>
    </details>
  );
}

function JobRow({ job, state, road, view, busy, commands, controller }) {
  const { date, message, number, t } = useTexts();
  const actions = jobActions(job);
  const disabled = busy || view.working !== null;
  const last = job.attempts.at(-1);
  const searched = state.status.search != null;
  const count = job.items.length;
  return (
    <li class="saved-job" data-job={job.id} data-phase={job.phase}>
      <div>
        <strong>
          {t(job.action === 'install' ? 'workspace.jobs.install' : 'workspace.jobs.download')} ·{' '}
          {t(count === 1 ? 'workspace.jobs.update' : 'workspace.jobs.updates', { count: number(count) })}
        </strong>{' '}
        <span class={`badge ${phaseTone(job.phase)}`}>{phaseLabel(t, job.phase)}</span>
        <span class="muted">
          {t(job.source === 'windows-update' ? 'workspace.jobs.windowsUpdate' : 'workspace.jobs.catalog')}{' '}
          {t('workspace.jobs.saved')} {date(job.createdAt)}
        </span>
        <span>{job.items.map((item) => item.title).join(', ')}</span>
        {last?.message && <span class="muted">{message(last.message)}</span>}
        {job.phase === 'needsAttention' && <span class="panel-failure">{t('workspace.jobs.workerActive')}</span>}
        {job.phase === 'pendingRestart' && <span>{t('workspace.jobs.restartThenCheck')}</span>}
        {actions.review && !searched && <span class="muted">{t('workspace.jobs.scanFirst')}</span>}
        <LatestResults job={job} attempt={last} />
        {actions.remove && job.attempts.length > 0 && <span class="muted">{t('workspace.jobs.removeKeeps')}</span>}
      </div>
      <div class="panel-actions">
        {commands.prepare_saved_job && actions.review && (
          <button type="button" disabled={disabled || !searched} onClick={(event) => road.reviewJob(job,
            createOpener({ page: state.page, visit: state.visit, control: event.currentTarget }, controller.getState))}>
            {t('workspace.jobs.review')}
          </button>
        )}
        {commands.reconcile_saved_job && actions.check && (
          <button type="button" disabled={disabled} onClick={() => road.checkJob(job)}>{t('workspace.jobs.check')}</button>
        )}
        {controller.hasCommand('export_operation_report') && actions.report && (
          <button type="button" disabled={disabled}
            onClick={() => controller.runCommand('export_operation_report', { operationId: last.operationId })}>
            {t('workspace.jobs.report')}
          </button>
        )}
        {actions.recovery && (
          <button type="button" onClick={() => controller.navigate('recovery')}>{t('workspace.jobs.recovery')}</button>
        )}
        {commands.remove_saved_job && actions.remove && (
          <button type="button" disabled={disabled} onClick={() => road.removeJob(job)}>{t('workspace.jobs.remove')}</button>
        )}
      </div>
    </li>
  );
}

// The jobs of the operation queue: saved selections and every confirmed attempt with its results.
// It opens by itself when the list could not be read or a job needs attention.
export function SavedJobsPanel({ state, road, view, busy, controller }) {
  const { message, number, t } = useTexts();
  const jobs = state.savedJobs;
  const readError = state.savedJobsError;
  const commands = Object.fromEntries(JOB_COMMANDS.map((name) => [name, road.has(name)]));
  const checked = view.checkedJob;
  return (
    <details class="panel saved-jobs" data-panel="saved-jobs" open={jobsNeedAttention(jobs, readError) || undefined}>
      <summary>
        <h2>{t('workspace.jobs.title')} <span class="badge tone-neutral">{number(jobs.length)}</span></h2>
      </summary>
      <p class="muted">{t('workspace.jobs.intro')}</p>
      {readError ? (
        <div class="panel-failure">
          <strong>{t('workspace.jobs.readFailed')}</strong>
          <p>{message(readError)}</p>
          <p>{t('workspace.jobs.readFailedNote')}</p>
        </div>
      ) : jobs.length === 0 ? (
        <p class="muted">{t('workspace.jobs.none')}</p>
      ) : (
        <ul class="saved-job-list">
          {jobs.map((job) => (
            <JobRow key={job.id} job={job} state={state} road={road} view={view} busy={busy} commands={commands}
              controller={controller} />
          ))}
        </ul>
      )}
      {checked && <p class="panel-answer">{t('plans.jobChecked', { phase: phaseLabel(t, checked.phase) })}</p>}
      {!Object.values(commands).some(Boolean) && <NotBuiltNote textKey="notBuilt.savedJobs" />}
    </details>
  );
}
