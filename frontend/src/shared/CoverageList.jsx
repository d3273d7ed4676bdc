import { useTexts } from '../texts/provider.jsx';
import { coverageRows, sourceSummary } from './coverage.js';

export function SourceSummaryText({ sources }) {
  const { message, number, plural } = useTexts();
  const summary = sourceSummary(sources);
  if (summary.text) return message(summary.text);
  return plural(summary.key, summary.values.checked, { checked: number(summary.values.checked), total: number(summary.values.total) });
}

// The update sources the last search covered, with the two standing sources always listed.
export function CoverageList({ sources }) {
  const { message } = useTexts();
  return (
    <section class="coverage-list" aria-label={message('UPDATE SOURCES')}>
      <header>
        <span class="coverage-label">{message('UPDATE SOURCES')}</span>
        <span class="coverage-summary"><SourceSummaryText sources={sources} /></span>
      </header>
      <ul>
        {coverageRows(sources).map((row) => (
          <li key={row.id} data-source={row.id}>
            <span class="coverage-name">{message(row.name)}</span>
            <span class="coverage-message">{message(row.message)}</span>
            <span class={`coverage-state state-${row.state === 'Checked' ? 'good' : 'other'}`}>{message(row.state)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
