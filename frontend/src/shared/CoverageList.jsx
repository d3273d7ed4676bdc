import { useTexts } from '../texts/provider.jsx';
import { BackendDetail } from './BackendDetail.jsx';
import { coverageRows, sourceSummary } from './coverage.js';

export function SourceSummaryText({ sources }) {
  const { message, number, plural } = useTexts();
  const summary = sourceSummary(sources);
  if (summary.text) return message(summary.text);
  return plural(summary.key, summary.values.checked, { checked: number(summary.values.checked), total: number(summary.values.total) });
}

// The update sources the last search covered, with the two standing sources always listed.
export function CoverageList({ sources }) {
  const { message, t } = useTexts();
  return (
    <section class="coverage-list" aria-label={message('UPDATE SOURCES')}>
      <header>
        <span class="coverage-label">{message('UPDATE SOURCES')}</span>
        <span class="coverage-summary"><SourceSummaryText sources={sources} /></span>
      </header>
      <ul>
        {coverageRows(sources).map((row) => (
          <li key={row.id} data-source={row.id}>
            <span class="coverage-name">{row.nameKey ? t(row.nameKey) : message(row.name)}</span>
            <span class="coverage-message">
              {row.about && <span class="coverage-about">{row.about.key ? t(row.about.key) : message(row.about.text)}</span>}
              {row.about && row.detail && <br />}
              <BackendDetail text={row.detail} inline class="coverage-report muted" />
            </span>
            <span class={`coverage-state state-${row.checked ? 'good' : 'other'}`}>{t(row.stateKey)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
