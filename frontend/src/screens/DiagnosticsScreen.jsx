import { useEffect, useState } from 'preact/hooks';

import { invoke } from '../host.js';
import { useTexts } from '../texts/provider.jsx';
import { DIAGNOSTICS, describeDiagnostic } from './diagnostics.js';
import { NotBuiltNote } from './NotBuiltNote.jsx';

// The three checks read this PC once per visit, side by side; the full Diagnostics screen with
// the device problems comes later.
function useDiagnostics(available) {
  const [answers, setAnswers] = useState({});
  useEffect(() => {
    let current = true;
    for (const { id, command } of DIAGNOSTICS) {
      if (!available(command)) continue;
      setAnswers((all) => ({ ...all, [id]: { state: 'reading' } }));
      invoke(command, {})
        .then((answer) => current && setAnswers((all) => ({ ...all, [id]: { state: 'ready', answer } })))
        .catch((failure) => current && setAnswers((all) => ({ ...all, [id]: { state: 'failed', text: String(failure) } })));
    }
    return () => { current = false; };
  }, []);
  return answers;
}

// Numbers inside a value stay ungrouped, as a resolution is written.
function FactValue({ value }) {
  const { message, number, t } = useTexts();
  if (value.number !== undefined) return number(value.number);
  if (value.key) {
    const values = Object.fromEntries(Object.entries(value.values ?? {})
      .map(([name, each]) => [name, typeof each === 'number' ? number(each, { useGrouping: false }) : each]));
    return t(value.key, values);
  }
  return message(value.text);
}

function Findings({ findings }) {
  const { message } = useTexts();
  if (findings.length === 0) return null;
  return (
    <ul class="diagnostic-findings">
      {findings.map((finding, index) => (
        <li key={`${finding.code}-${index}`} class={finding.severity === 'attention' ? 'attention' : ''}>
          <strong>{message(finding.title)}</strong> {message(finding.detail)}
        </li>
      ))}
    </ul>
  );
}

function Limitations({ limitations }) {
  const { message } = useTexts();
  if (limitations.length === 0) return null;
  return <ul class="diagnostic-limitations muted">{limitations.map((text) => <li key={text}>{message(text)}</li>)}</ul>;
}

function DiagnosticBody({ id, reading }) {
  const { message, t } = useTexts();
  if (!reading) return <NotBuiltNote textKey="notBuilt.diagnostic" />;
  if (reading.state === 'reading') return <p class="muted" role="status">{t('diagnostics.reading')}</p>;
  if (reading.state === 'failed') {
    return <p class="diagnostic-failed" role="alert">{t('diagnostics.failed', { reason: message(reading.text) })}</p>;
  }
  const view = describeDiagnostic(id, reading.answer);
  return (
    <>
      {view.summary && <p>{message(view.summary)}</p>}
      {view.items.length === 0 ? (
        <p class="muted">{t('diagnostics.none')}</p>
      ) : (
        <ul class="diagnostic-items">
          {view.items.map((item, index) => (
            <li key={`${item.name}-${index}`} class="diagnostic-item">
              <strong>{item.name || t('common.unknown')}</strong>
              <dl class="device-fields">
                {item.facts.map(([label, value]) => (
                  <div key={label}><dt>{t(label)}</dt><dd><FactValue value={value} /></dd></div>
                ))}
              </dl>
              <Findings findings={item.findings} />
              <Limitations limitations={item.limitations} />
            </li>
          ))}
        </ul>
      )}
      <Findings findings={view.findings} />
      <Limitations limitations={view.limitations} />
    </>
  );
}

export function DiagnosticsScreen({ controller }) {
  const { t } = useTexts();
  const answers = useDiagnostics(controller.hasCommand);
  return (
    <section class="screen diagnostics-screen" data-screen="diagnostics">
      {DIAGNOSTICS.map(({ id, title }) => (
        <section key={id} class="panel diagnostic" data-diagnostic={id} aria-label={t(title)}>
          <h2>{t(title)}</h2>
          <DiagnosticBody id={id} reading={answers[id]} />
        </section>
      ))}
    </section>
  );
}
