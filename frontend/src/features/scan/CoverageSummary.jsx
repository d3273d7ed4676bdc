import { useTexts } from '../../texts/provider.jsx';

const GAPS = ['signedCatalog', 'directAmd', 'directIntel', 'directOther', 'oemPacks'];
const REASONS = ['notConfigured', 'unsupported', 'sourceError', 'versionUnresolved'];

// What the scan checked and where its coverage has gaps; titles and reasons are keyed by the
// back end's identifiers.
export function CoverageSummary({ coverage }) {
  const { message, number, plural, t } = useTexts();
  return (
    <section class="coverage-summary-panel" aria-label={message('What this scan checked')}>
      <h3>{message('What this scan checked')}</h3>
      <p>
        {plural('coverage.devicesInspected', coverage.presentDevices)} ·{' '}
        {plural('coverage.packagesInstalled', coverage.distinctDriverPackages)}
      </p>
      <p>{plural('coverage.withoutVendorCheck', coverage.devicesWithoutVendorVersionCheck)}</p>
      <p class="muted">{message('Windows Update offers are checked separately. No offer does not prove a driver is current.')}</p>
      <ul class="plain-list">
        {(coverage.gaps ?? []).map((gap) => (
          <li key={gap.id}>
            <strong>{GAPS.includes(gap.id) ? t(`coverage.gap.${gap.id}`) : gap.id}</strong>
            {Number.isFinite(gap.affectedDevices) && <span> · {t('coverage.affected', { count: number(gap.affectedDevices) })}</span>}
            {gap.reason && (
              <span class="muted"> · {REASONS.includes(gap.reason) ? t(`coverage.reason.${gap.reason}`) : gap.reason}</span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
