import { useState } from 'preact/hooks';

import { invoke } from '../host.js';
import { useTexts } from '../texts/provider.jsx';
import { NotBuiltNote } from './NotBuiltNote.jsx';

// One reviewed, confirmed pair: a review the back end answers, then its one confirmation. Every
// refusal is the back end's own text, shown inside the panel that asked.
function usePair() {
  const [pair, setPair] = useState({ working: false, review: null, answer: null, failure: null });
  const run = async (command, args, keep) => {
    setPair((current) => ({ ...current, working: true, failure: null }));
    try {
      const answer = await invoke(command, args);
      setPair((current) => ({ ...keep(current, answer), working: false, failure: null }));
    } catch (failure) {
      setPair((current) => ({ ...current, working: false, failure: String(failure) }));
    }
  };
  return [pair, run];
}

function Warnings({ texts }) {
  const { message } = useTexts();
  return <ul class="review-warnings">{texts.map((text) => <li key={text}>{message(text)}</li>)}</ul>;
}

function Failure({ text }) {
  const { message } = useTexts();
  return text ? <p class="panel-failure" role="alert">{message(text)}</p> : null;
}

function RestartPanel() {
  const { message, t } = useTexts();
  const [pair, run] = usePair();
  const { working, review, answer } = pair;
  return (
    <section class="panel restart-panel" data-panel="restart" aria-label={t('recovery.restart.title')}>
      <h2>{t('recovery.restart.title')}</h2>
      {answer && <p class="panel-answer">{message(answer.message)}</p>}
      <div class="panel-actions">
        <button type="button" class="restart-status" disabled={working}
          onClick={() => run('get_restart_status', {}, (current, status) => ({ ...current, answer: status }))}>
          {t('recovery.restart.check')}
        </button>
        <button type="button" class="restart-review" disabled={working}
          onClick={() => run('prepare_restart', {}, (current, plan) => ({ ...current, review: plan, answer: null }))}>
          {t('recovery.restart.review')}
        </button>
      </div>
      {review && (
        <div class="review">
          <Warnings texts={review.warnings} />
          <button type="button" class="danger restart-confirm" disabled={working}
            onClick={() => run('restart_windows', { planId: review.id, confirmed: true },
              (current, result) => ({ ...current, review: null, answer: result }))}>
            {t('recovery.restart.confirm')}
          </button>
        </div>
      )}
      <Failure text={pair.failure} />
    </section>
  );
}

function RestorePointPanel() {
  const { message, t } = useTexts();
  const [pair, run] = usePair();
  const { working, review, answer } = pair;
  return (
    <section class="panel restore-point-panel" data-panel="restore-point" aria-label={t('recovery.point.title')}>
      <h2>{t('recovery.point.title')}</h2>
      {answer && (
        <p class="panel-answer" data-status={answer.outcome.status}>
          {message(answer.outcome.message)}
          {answer.historyWarning && <> {message(answer.historyWarning)}</>}
        </p>
      )}
      <div class="panel-actions">
        <button type="button" class="restore-point-review" disabled={working}
          onClick={() => run('prepare_restore_point', {}, (current, preparation) => ({ ...current, review: preparation, answer: null }))}>
          {t('recovery.point.review')}
        </button>
      </div>
      {review && (
        <div class="review">
          <p>{message(review.plan.message)}</p>
          <Warnings texts={review.plan.warnings} />
          {review.creationAvailable ? (
            <button type="button" class="primary restore-point-confirm" disabled={working}
              onClick={() => run('create_restore_point', { planId: review.plan.id, confirmed: true },
                (current, creation) => ({ ...current, review: null, answer: creation }))}>
              {t('recovery.point.confirm')}
            </button>
          ) : (
            <p class="restore-point-blocker muted">{message(review.blocker)}</p>
          )}
        </div>
      )}
      <Failure text={pair.failure} />
    </section>
  );
}

// The restart and restore-point panels where this build has their commands; the recovery
// records come later and keep their one line.
export function RecoveryScreen({ controller }) {
  const restart = controller.hasCommand('prepare_restart') && controller.hasCommand('restart_windows');
  const point = controller.hasCommand('prepare_restore_point') && controller.hasCommand('create_restore_point');
  return (
    <section class="screen recovery-screen" data-screen="recovery">
      {restart && <RestartPanel />}
      {point && <RestorePointPanel />}
      <NotBuiltNote textKey="notBuilt.recovery" />
    </section>
  );
}
