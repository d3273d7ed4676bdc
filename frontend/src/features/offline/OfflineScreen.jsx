import { useEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { FAILURE_KINDS, failureKind } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import { STEPS, canStage, inspectionExpired, kitSelection, reviewExpiry, toggled } from './offline.js';
import { BackendDetail, BackendFailure, BackendList } from '../../shared/BackendDetail.jsx';

const TICK_MS = 1000;
const nowSeconds = () => Math.floor(Date.now() / 1000);
const o = (name) => `workspace.offline.${name}`;

function useSecondClock(running) {
  const [now, setNow] = useState(nowSeconds);
  useEffect(() => {
    if (!running) return undefined;
    setNow(nowSeconds());
    const timer = setInterval(() => setNow(nowSeconds()), TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
  return [now, setNow];
}

function TrustDetails({ warnings, open = false, titleKey = o('trust') }) {
  const { t } = useTexts();
  if (!Array.isArray(warnings) || warnings.length === 0) return null;
  return (
    <details class="trust-details" open={open || undefined}>
      <summary>{t(titleKey)}</summary>
      <BackendList texts={warnings} class="" />
    </details>
  );
}

function KitResult({ result }) {
  const { bytes, date, plural, t } = useTexts();
  const count = Array.isArray(result.packages) ? result.packages.length : 0;
  return (
    <div class="panel-answer kit-result" data-status={result.status}>
      <strong>{t(result.status === 'staged-inert' ? o('staged') : o('created'))}</strong>
      <p>{plural(o('resultSummary'), count, { size: bytes(result.totalBytes) })}</p>
      <p class="muted activity-path">{result.directory}</p>
      <p>{t(o('catalogValid'), { date: date(result.catalogExpiresAt) })}</p>
      <TrustDetails warnings={result.warnings} open titleKey={o('resultWarnings')} />
    </div>
  );
}

function EthernetResult({ result, step }) {
  const { bytes, t } = useTexts();
  const written = Boolean(result.directory);
  let headline = result.model;
  if (written) headline = t(step === 'verify' ? o('ethernet.verified') : o('ethernet.saved'));
  return (
    <div class="panel-answer ethernet-result">
      <strong>{headline}</strong>
      {written && <p>{t(step === 'verify' ? o('ethernet.installGuide') : o('ethernet.carryGuide'))}</p>}
      <ul>
        {(result.adapters ?? []).map((adapter, index) => (
          <li key={index}>{adapter.model} · {adapter.version}{step === 'verify' && adapter.infPath ? ` · ${adapter.infPath}` : ''}</li>
        ))}
      </ul>
      <p class="muted">{result.fileName} · {bytes(result.sizeBytes)}</p>
      {written && <p class="muted activity-path">{result.directory}</p>}
    </div>
  );
}

// Moving drivers to a PC without internet: a device request from the target, a portable kit of
// signed catalog packages from a connected PC, then the kit verified and staged on the target;
// beside it the Intel Ethernet kit. Nothing here installs a driver.
export function OfflineScreen({ state, busy, controller }) {
  const { bytes, date, message, number, plural, t } = useTexts();
  const desktop = controller.hasCommand('export_offline_inventory') && !state.preview;
  const ethernet = ['review_ethernet_kit', 'export_ethernet_kit', 'verify_ethernet_kit'].every(controller.hasCommand);
  const guard = useRef(false);
  const [step, setStep] = useState('request');
  const [working, setWorking] = useState(null);
  const [error, setError] = useState(null);
  const [receipt, setReceipt] = useState(null);
  const [review, setReview] = useState(null);
  const [ids, setIds] = useState([]);
  const [consent, setConsent] = useState(false);
  const [inspection, setInspection] = useState(null);
  const [stageConsent, setStageConsent] = useState(false);
  const [kit, setKit] = useState(null);
  const [ethernetResult, setEthernetResult] = useState(null);
  const [now, setNow] = useSecondClock(review !== null || inspection !== null);

  async function run(labelKey, body) {
    if (!desktop || busy || guard.current) return;
    guard.current = true;
    setWorking(labelKey);
    setError(null);
    setReceipt(null);
    setKit(null);
    try {
      await body();
    } catch (failure) {
      setError({ text: failureText(failure), cancelled: failureKind(failure) === FAILURE_KINDS.cancelled });
    } finally {
      guard.current = false;
      setWorking(null);
      setNow(nowSeconds());
    }
  }

  const choose = (next) => {
    setStep(next);
    setError(null);
    setReceipt(null);
    setKit(null);
    setConsent(false);
    setEthernetResult(null);
    setStageConsent(false);
  };

  const exportRequest = () => run(o('working.request'), async () => {
    setReceipt(await controller.runInPanel('export_offline_inventory'));
  });
  const importRequest = () => run(o('working.prepare'), async () => {
    setReview(null);
    setEthernetResult(null);
    setIds([]);
    setConsent(false);
    setReview(await controller.runInPanel('prepare_offline_kit'));
  });
  const download = () => {
    const taken = review;
    const chosen = [...ids];
    run(o('working.download'), async () => {
      setReview(null);
      setIds([]);
      setConsent(false);
      setKit(await controller.runInPanel('export_offline_kit', { planId: taken.id, ids: chosen, confirmed: true }));
    });
  };
  const importKit = () => run(o('working.verify'), async () => {
    setInspection(null);
    setEthernetResult(null);
    setStageConsent(false);
    setInspection(await controller.runInPanel('inspect_offline_kit'));
  });
  const stage = () => {
    const taken = inspection;
    if (!canStage(taken, { desktop, busy, now: nowSeconds() }) || !stageConsent) return;
    run(o('working.stage'), async () => {
      setInspection(null);
      setStageConsent(false);
      setKit(await controller.runInPanel('stage_offline_kit', { reviewId: taken.id, confirmed: true }));
    });
  };
  const ethernetAction = (command, labelKey, args = {}) => run(labelKey, async () => {
    if (command !== 'export_ethernet_kit') {
      setReview(null);
      setInspection(null);
      setConsent(false);
      setStageConsent(false);
    }
    setEthernetResult(null);
    setEthernetResult(await controller.runInPanel(command, args));
  });

  const locked = !desktop || busy || working !== null;
  const catalogDown = typeof state.catalogStatus?.status === 'string' && state.catalogStatus.status !== 'ready';
  const selection = review ? kitSelection(review, ids, now) : null;
  const reviewControls = !locked && selection && !selection.expired;
  const stageable = inspection && canStage(inspection, { desktop, busy: busy || working !== null, now });

  return (
    <section class="screen offline-screen" data-screen="offline">
      <div class="panel">
        <h2>{t(o('title'))}</h2>
        <p class="muted">{t(o('intro'))}</p>
        <div class="offline-steps" role="tablist">
          {STEPS.map((id, index) => (
            <button key={id} type="button" role="tab" aria-selected={step === id} class={step === id ? 'step active' : 'step'}
              disabled={busy || working !== null} onClick={() => choose(id)}>
              <span class="step-number">{number(index + 1)}</span>
              <span><strong>{t(o(`step.${id}`))}</strong><small>{t(o(`step.${id}.where`))}</small></span>
            </button>
          ))}
        </div>
      </div>
      {!desktop && <p class="muted">{t(o('preview'))}</p>}
      {catalogDown && <p class="muted">{t(o('catalogDown'))}</p>}
      {working && <p class="muted" role="status">{t(working)}</p>}
      {error?.cancelled && <p class="panel-answer" role="status"><BackendDetail text={error.text} inline class="" /></p>}
      {!error?.cancelled && <BackendFailure text={error?.text} />}
      {receipt && <p class="panel-answer">{t(o('receipt'), { path: String(receipt) })}</p>}

      {step === 'request' && (
        <section class="panel" data-step="request">
          <h3>{t(o('request.title'))}</h3>
          <p class="muted">{t(o('request.intro'))}</p>
          <button type="button" class="primary" disabled={locked} onClick={exportRequest}>{t(o('request.export'))}</button>
          <p class="muted">{t(o('request.note'))}</p>
        </section>
      )}

      {step === 'prepare' && (
        <section class="panel" data-step="prepare">
          {!review ? (
            <>
              <h3>{t(o('prepare.title'))}</h3>
              <p class="muted">{t(o('prepare.intro'))}</p>
            </>
          ) : (
            <div class="kit-review">
              <h3>{review.targetModel}</h3>
              <p class="muted">
                {review.targetOs} · {String(review.architecture ?? '').toUpperCase()} ·{' '}
                {t(review.candidates.length === 1 ? o('offer') : o('offers'), { count: number(review.candidates.length) })}
              </p>
              <p>{t(o('matched'), { matched: number(review.matchedDeviceCount), total: number(review.deviceCount) })}</p>
              {selection.expired ? (
                <p class="panel-failure">{t(o('reviewExpired'))}</p>
              ) : (
                <p class="muted">{t(o('validUntil'), { date: date(reviewExpiry(review)), sequence: review.catalogSequence })}</p>
              )}
              {review.candidates.length > 0 ? (
                <>
                  <div class="panel-actions">
                    <button type="button" disabled={!reviewControls} onClick={() => {
                      setIds(review.candidates.map((candidate) => candidate.packageId));
                      setConsent(false);
                    }}>
                      {t(o('selectAll'), { count: number(review.candidates.length) })}
                    </button>
                    <button type="button" disabled={!reviewControls} onClick={() => { setIds([]); setConsent(false); }}>
                      {t(o('custom'))}
                    </button>
                    <span class="muted">{plural(o('selected'), selection.selected.length, { size: bytes(selection.size) })}</span>
                  </div>
                  <ul class="kit-packages">
                    {review.candidates.map((candidate) => (
                      <li key={candidate.packageId}>
                        <label class="check-field">
                          <input type="checkbox" checked={ids.includes(candidate.packageId)} disabled={!reviewControls}
                            onChange={() => { setIds(toggled(ids, candidate.packageId)); setConsent(false); }} />
                          <strong>{candidate.name}</strong>
                        </label>
                        <span class="muted">{candidate.vendor} {t(o('version'), { version: candidate.version })}</span>
                        <span class="muted">{(candidate.deviceNames ?? []).join(', ')}</span>
                        <span class="muted">{bytes(candidate.sizeBytes)}</span>
                      </li>
                    ))}
                  </ul>
                  {selection.tooLarge && <p class="panel-failure">{t(o('tooLarge'))}</p>}
                  {selection.mismatch && <p class="panel-failure">{t(o('mismatch'))}</p>}
                  <label class="check-field">
                    <input type="checkbox" checked={consent} disabled={!reviewControls || !selection.consentAllowed}
                      onChange={(event) => setConsent(event.currentTarget.checked)} />
                    {t(o('consent'))}
                  </label>
                  <div class="panel-actions">
                    <button type="button" class="primary"
                      disabled={!reviewControls || !selection.consentAllowed || !consent} onClick={download}>
                      {t(o('download'))}
                    </button>
                  </div>
                  <p class="muted">{t(o('destinationNext'))}</p>
                </>
              ) : (
                <p class="muted">{t(o('noCandidates'))}</p>
              )}
              <TrustDetails warnings={review.warnings} />
            </div>
          )}
          <button type="button" disabled={locked || !controller.hasCommand('prepare_offline_kit')} onClick={importRequest}>
            {t(review ? o('importAnother') : o('importRequest'))}
          </button>
        </section>
      )}

      {step === 'verify' && (
        <section class="panel" data-step="verify">
          {!inspection ? (
            <>
              <h3>{t(o('verify.title'))}</h3>
              <p class="muted">{t(o('verify.intro'))}</p>
            </>
          ) : (
            <div class="kit-inspection">
              <h3>{inspection.report.targetModel}</h3>
              <p class="muted">
                {t(inspection.report.packages.length === 1 ? o('package') : o('packages'), { count: number(inspection.report.packages.length) })}{' '}
                {bytes(inspection.report.totalBytes)} {t(o('hashesVerified'))}
              </p>
              <ul class="kit-packages">
                {inspection.report.packages.map((item) => (
                  <li key={item.packageId}><strong>{item.name}</strong> <span class="muted">{item.version} · {item.vendor}</span></li>
                ))}
              </ul>
              <p class="muted">{t(o('selectedKit'), { path: inspection.report.directory })}</p>
              <p>{t(o('inert'))}</p>
              {inspectionExpired(inspection.report, now) && <p class="panel-failure">{t(o('inspectionExpired'))}</p>}
              <label class="check-field">
                <input type="checkbox" checked={stageConsent} disabled={!stageable}
                  onChange={(event) => setStageConsent(event.currentTarget.checked)} />
                {t(o('stageConsent'))}
              </label>
              <div class="panel-actions">
                <button type="button" class="primary" disabled={!stageable || !stageConsent} onClick={stage}>{t(o('stage'))}</button>
              </div>
              <TrustDetails warnings={inspection.report.warnings} />
            </div>
          )}
          <button type="button" disabled={locked || !controller.hasCommand('inspect_offline_kit')} onClick={importKit}>
            {t(inspection ? o('importAnotherKit') : o('importKit'))}
          </button>
        </section>
      )}

      {kit && <KitResult result={kit} />}

      {step !== 'request' && ethernet && (
        <section class="panel ethernet-section" data-panel="ethernet">
          <p class="muted">{t(step === 'prepare' ? o('ethernet.prepareIntro') : o('ethernet.verifyIntro'))}</p>
          {step === 'prepare' ? (
            <button type="button" disabled={locked}
              onClick={() => ethernetAction('review_ethernet_kit', o('ethernet.check'))}>{t(o('ethernet.check'))}</button>
          ) : (
            <button type="button" disabled={locked}
              onClick={() => ethernetAction('verify_ethernet_kit', o('ethernet.verify'))}>{t(o('ethernet.verify'))}</button>
          )}
          {ethernetResult && <EthernetResult result={ethernetResult} step={step} />}
          {step === 'prepare' && ethernetResult && !ethernetResult.directory && (
            <button type="button" class="primary" disabled={locked}
              onClick={() => ethernetAction('export_ethernet_kit', o('ethernet.save'), { planId: ethernetResult.id })}>
              {t(o('ethernet.save'))}
            </button>
          )}
        </section>
      )}
    </section>
  );
}
