import { useState } from 'preact/hooks';

import { useTexts } from '../../texts/provider.jsx';
import {
  binaryFilesVerified, checkGroups, checkLabel, checkStatus, copyFlags, destination, firstPage, isInfPath, nextPage,
  observationTime, openBlockers, readinessConsistent, restorePolicy, sectionLine, validTimestamp,
} from './downloads.js';
import {
  confirmedEvidence, declarationsFailed, FINDINGS_PAGE, MAX_DECLARED_FILES, MAX_DOCUMENTS, MAX_SUPPORT_CHECKS, presentFiles,
  setupReferences,
} from './installer-declarations.js';
import { useSecondClock } from '../../shared/use-clock.js';

function Disclosure({ summary, children }) {
  return (
    <details class="verification-disclosure">
      <summary>{summary}</summary>
      <div class="verification-disclosure-body">{children}</div>
    </details>
  );
}

// A long list built only once its disclosure is opened, a page at a time.
function PagedRecords({ summary, records, intro, render, size }) {
  const { message, number, t } = useTexts();
  const [shown, setShown] = useState(0);
  const total = records.length;
  return (
    <details class="verification-disclosure" onToggle={(event) => event.currentTarget.open && shown === 0 && setShown(firstPage(total, size))}>
      <summary>{summary}</summary>
      {shown > 0 && (
        <div class="verification-disclosure-body">
          {intro && <p class="muted">{intro}</p>}
          <ul class="plain-list">{records.slice(0, shown).map(render)}</ul>
          <p class="muted" role="status">{t('workspace.showingRecords', { shown: number(shown), total: number(total) })}</p>
          {shown < total && (
            <button type="button" onClick={() => setShown(nextPage(shown, total, size))}>{message('Show more records')}</button>
          )}
        </div>
      )}
    </details>
  );
}

function Digest({ label, value }) {
  const { message } = useTexts();
  return (
    <div class="digest-line">
      <span class="muted">{message(label)}</span> <code>{value || message('Not reported')}</code>
    </div>
  );
}

function PayloadReport({ payload }) {
  const { bytes, date, message, number, t } = useTexts();
  return (
    <div class="verification-block" data-block="payload">
      <h4>{message('Driver file verification')}</h4>
      <p>{t('workspace.payloadVerified', { count: number(payload.fileCount), size: bytes(payload.totalBytes) })}</p>
      <p class="muted">{date(payload.checkedAt)}</p>
      <p class="muted">{message('This verifies the declared file bytes. Additional dependencies, installation behavior and recovery still require validation; installation is not available for this package.')}</p>
      {payload.temporaryFilesRemoved && <p class="muted">{message('Temporary extracted files were removed. The original download is retained.')}</p>}
      <Disclosure summary={message('Verified file details')}>
        <ul class="plain-list">
          {(payload.files ?? []).map((file) => (
            <li key={file.archivePath}>
              {file.archivePath} · {bytes(file.bytes)}
              <Digest label="SHA-256" value={file.sha256} />
            </li>
          ))}
        </ul>
      </Disclosure>
    </div>
  );
}

function InstallProfile({ profile, verification }) {
  const { bytes, message, number, t } = useTexts();
  const { verified, blockers, categories } = openBlockers(profile, verification);
  return (
    <div class="verification-block" data-block="install-profile">
      <h4>
        {message('Installation dependency review')}{' '}
        <span class="badge tone-warning">{message('Installation remains unavailable')}</span>
      </h4>
      <p class="muted">{message('This review reads the signed driver’s instructions and identifies the files and system changes it requests. It does not install or run anything.')}</p>
      <p>{t('workspace.profileSummary', {
        files: number(profile.requiredFiles?.length ?? 0),
        size: bytes(profile.declaredRequiredBytes),
        services: number(profile.services?.length ?? 0),
      })}</p>
      {profile.copyFilesResolved !== true && <p>{message('Some requested files could not be resolved to an exact archive entry.')}</p>}
      <p class="muted">{message('The following checks remain unresolved. A complete file list or a valid signature does not verify installation effects or recovery.')}</p>
      {verified && <p>{message('A later check verified the listed files against their catalog for this exact review. Other installation and recovery checks remain unresolved.')}</p>}
      <ul class="review-warnings">{categories.map((text) => <li key={text}>{message(text)}</li>)}</ul>
      {blockers.length > 0 && (
        <Disclosure summary={message('Unresolved checks and technical details')}>
          <ul class="plain-list">
            {blockers.map((blocker, index) => (
              <li key={`${blocker.code}-${index}`}>
                {blocker.section}{blocker.line != null && `:${blocker.line}`} · {blocker.code}
                <span class="muted"> {blocker.reason}</span>
              </li>
            ))}
          </ul>
        </Disclosure>
      )}
      <PagedRecords summary={message('Required files and destinations')} records={profile.requiredFiles ?? []}
        render={(file, index) => (
          <li key={`${file.archivePath}-${index}`} data-record="file">
            <code>{file.archivePath}</code> → <code>{destination(file)}</code>
            <span class="muted">
              {' '}{bytes(file.declaredBytes)}{message(' · CopyFiles')} {copyFlags(file) ?? message('Interpretation unresolved')} · {sectionLine(file)}
            </span>
          </li>
        )} />
      <PagedRecords summary={t('workspace.declaredEffects', { count: number(profile.effects?.length ?? 0) })} records={profile.effects ?? []}
        intro={message('Technical records below describe requested actions, not changes performed. An unresolved record is preserved as written by the vendor.')}
        render={(effect, index) => (
          <li key={index} data-record="effect">
            {effect.operation} · {effect.context} <span class="muted">{sectionLine(effect)}</span>
            {effect.syntaxResolved !== true && <span class="badge tone-warning">{message('Interpretation unresolved')}</span>}
            <div><code>{effect.raw}</code></div>
          </li>
        )} />
      <Disclosure summary={message('Package and publisher evidence')}>
        <p class="muted">{message('The catalog evidence applies to these exact INF bytes. The package hash and device state bind this review; they do not authenticate every required binary.')}</p>
        {profile.catalogPublisher && (
          <>
            <div><span class="muted">{message('Catalog publisher')}</span> {profile.catalogPublisher.name} · {profile.catalogPublisher.subject}</div>
            <div>
              <span class="muted">{message('Certificate thumbprint')}</span> <code>{profile.catalogPublisher.thumbprint}</code>{' '}
              {message(profile.catalogPublisher.timestamped ? 'Timestamp verified' : 'Timestamp evidence unavailable')}
            </div>
          </>
        )}
        <Digest label="INF SHA-256" value={`${profile.infPath ?? ''} ${profile.infSha256 ?? ''}`.trim()} />
        <Digest label="CAT SHA-256" value={`${profile.catalogPath ?? ''} ${profile.catalogSha256 ?? ''}`.trim()} />
        <Digest label="EXE SHA-256" value={profile.packageSha256} />
        <Digest label="Device state SHA-256" value={profile.devicePrestateSha256} />
        <Digest label="Review SHA-256" value={profile.profileSha256} />
      </Disclosure>
    </div>
  );
}

const GROUP_TITLES = { observation: 'PC observations', preparation: 'Preparation needed', validation: 'Validation still required' };
const WITH_SECONDS = { dateStyle: 'medium', timeStyle: 'medium' };

function ReadinessReport({ report, verification }) {
  const { date, message, number, plural, t } = useTexts();
  const [clock] = useSecondClock(true);
  if (!readinessConsistent(report)) {
    return <p class="panel-failure" data-block="readiness">{message('This observation report is incomplete or inconsistent. It cannot establish installation or recovery readiness.')}</p>;
  }
  const time = observationTime(report, clock);
  const stamp = (value) => (validTimestamp(value) ? date(value, WITH_SECONDS) : message('Not reported'));
  const { backup } = report;
  const restore = report.native?.restore;
  const census = report.native?.census;
  const minutes = restore?.frequencyMinutes;
  return (
    <div class="verification-block" data-block="readiness">
      <h4>
        {message('Installation and recovery checks')} <span class="badge tone-neutral">{message('Read-only observation')}</span>
      </h4>
      <p class="muted">{message('A snapshot of this PC and the selected package. These checks do not install drivers, create backups or authorize recovery.')}</p>
      <p>{t('workspace.observedAt', { date: stamp(report.checkedAt) })} · {t('workspace.observationExpires', { date: stamp(report.expiresAt) })}</p>
      {time === 'expired' && <p class="panel-failure">{message('Observation expired. Verify the file again to observe the current PC state.')}</p>}
      {time === 'unknown' && <p class="panel-failure">{message('Observation time cannot be confirmed. Verify again after checking the PC clock.')}</p>}
      {binaryFilesVerified(verification, report.profileSha256) && (
        <p>{message('A separate, later check verified file catalog membership for this exact profile. The checks below retain their original observation time and other requirements.')}</p>
      )}
      <div>
        <strong>{message('Current driver to preserve')}</strong>{' '}
        {backup.currentProvider ?? message('Not reported')}{backup.currentVersion ? ` · ${backup.currentVersion}` : ''} · {backup.currentInf ?? message('Not reported')}
        <p class="muted">{message('No driver backup was exported by this check. A verified backup and settings snapshot are still required.')}</p>
      </div>
      <div>
        <strong>{message('Restore point policy')}</strong> {message(restorePolicy(restore?.state))}
        <p class="muted">{message('No restore point was created or creation-tested. A favorable policy does not guarantee creation will succeed.')}</p>
      </div>
      {checkGroups(report.checks).map(([category, checks]) => (
        <Disclosure key={category} summary={`${message(GROUP_TITLES[category])} · ${plural('workspace.recordedChecks', checks.length)}`}>
          <ul class="plain-list">
            {checks.map((check, index) => (
              <li key={`${check.code}-${index}`} data-check={check.code}>
                {message(checkLabel(check.code))} · <strong>{message(checkStatus(check.status))}</strong>
                {check.details && (
                  <Disclosure summary={message('Technical details')}><code>{check.code}</code> {check.details}</Disclosure>
                )}
              </li>
            ))}
          </ul>
        </Disclosure>
      ))}
      <Disclosure summary={message('Technical details')}>
        {report.app?.developmentBuild === true && <p>{message('Development build observed')}</p>}
        {census?.includesNonPresent === true && <p>{t('workspace.relatedDisplays', { count: number(census.related?.length ?? 0) })}</p>}
        {Number.isInteger(minutes) && minutes >= 0 && <p>{t('workspace.minimumInterval', { minutes: number(minutes) })}</p>}
        {restore?.latestCreatedAt != null && <p>{t('workspace.latestRestorePoint', { date: date(restore.latestCreatedAt) })}</p>}
        <Digest label="Review SHA-256" value={report.profileSha256} />
        <Digest label="EXE SHA-256" value={report.packageSha256} />
        <Digest label="Device state SHA-256" value={report.devicePrestateSha256} />
      </Disclosure>
    </div>
  );
}

const RELATION_TEXTS = {
  newer: 'The INF version is newer than the installed version.',
  equal: 'The INF and installed versions are equal.',
};

function NvidiaMatch({ match }) {
  const { message } = useTexts();
  const fit = match.compatibility ?? {};
  return (
    <li class="verification-match">
      <strong>{fit.deviceDescription}</strong>
      <span class="muted">{match.infPath}</span>
      <span>{message('Installed')} {fit.installedVersion ?? message('Not reported')} · {message('In this package')} {fit.driverVersion ?? message('Not reported')}</span>
      <span>{message(RELATION_TEXTS[fit.versionRelation] ?? 'The INF version is older than the installed version.')}</span>
      <span class={`badge ${fit.catalogMembershipVerified ? 'tone-accent' : 'tone-warning'}`}>
        {message(fit.catalogMembershipVerified ? 'INF verified against its signed catalog' : 'Catalog membership not verified')}
      </span>
      <span class="muted">{message(fit.subsystemSpecific
        ? 'The INF names this hardware subsystem. OEM suitability still requires review.'
        : 'Generic device match; this does not establish support for OEM customizations.')}</span>
      <Disclosure summary={message('Matching evidence')}>
        <div><span class="muted">{message('Hardware ID')}</span> <code>{fit.primaryId}</code></div>
        <div><span class="muted">{message('INF / Models')}</span> <code>{match.infPath}</code> · {fit.modelsSection}</div>
        <div><span class="muted">CAT</span> <code>{fit.catalog ?? message('Not reported')}</code></div>
        <Digest label="SHA-256" value={fit.infSha256} />
      </Disclosure>
    </li>
  );
}

// What the installer's manifests declare about the secondary package the display driver needs:
// read, never run.
function InstallerDeclarations({ metadata }) {
  const { bytes, message, number, plural, t } = useTexts();
  const installer = metadata.installerMetadata ?? null;
  const error = metadata.installerMetadataError ?? null;
  if (!installer && !error) return null;
  const failed = declarationsFailed(metadata);
  const ppc = installer?.manifest?.ppc ?? null;
  const evidence = confirmedEvidence(installer);
  const errors = [error, installer?.manifestError, installer?.secondaryCatalogError].filter(Boolean);
  const issues = installer?.manifest?.issues ?? [];
  return (
    <div class="verification-block" data-block="installer-declarations">
      <h4>
        {t('declarations.title')} <span class="badge tone-neutral">{message('Read-only observation')}</span>
      </h4>
      <p class="muted">{t('declarations.intro')}</p>
      {installer && (
        <p>{plural('declarations.filesRead', installer.extractedFiles, { size: bytes(installer.extractedBytes) })}</p>
      )}
      {failed ? <p class="panel-failure">{t('declarations.failed')}</p> : ppc && (
        <>
          <p><strong>{t('declarations.secondary')}</strong> {ppc.packageId} · {ppc.version}</p>
          <p>{t('declarations.eligibility')}</p>
          <p class="muted">{t('declarations.unresolved')}</p>
          <p>{t('declarations.present', { present: number(presentFiles(ppc)), total: number((ppc.declaredFiles ?? []).length) })}</p>
          <Disclosure summary={t('declarations.references')}>
            <dl class="device-fields">
              {setupReferences(ppc).map(([key, declared, value]) => (
                <div key={key}>
                  <dt>{t(key)}</dt>
                  <dd>{t(declared ? 'declarations.declared' : 'declarations.notDeclared')}{value && <> · <code>{value}</code></>}</dd>
                </div>
              ))}
            </dl>
            <ul class="plain-list">
              {(ppc.declaredFiles ?? []).slice(0, MAX_DECLARED_FILES).map((file, index) => (
                <li key={`${file.archivePath}-${index}`} data-present={file.archivePresent === true}>
                  <code>{file.name}</code> · {t(file.archivePresent === true ? 'declarations.inArchive' : 'declarations.notInArchive')}
                </li>
              ))}
            </ul>
          </Disclosure>
          <Disclosure summary={t('declarations.checks')}>
            <p class="muted">{t('declarations.checksNote')}</p>
            <ul class="plain-list">
              {(ppc.supportChecks ?? []).slice(0, MAX_SUPPORT_CHECKS).map((check, index) => (
                <li key={`${check.name}-${index}`}><code>{check.name}</code> · {check.kind}</li>
              ))}
            </ul>
          </Disclosure>
        </>
      )}
      {evidence.length > 0 && <p>{t('declarations.confirmed', { count: number(evidence.length) })}</p>}
      {installer?.secondaryCatalogError && <p class="panel-failure">{t('declarations.catalogIncomplete')}</p>}
      <Disclosure summary={t('declarations.documents')}>
        <ul class="plain-list">
          {(installer?.manifest?.documents ?? []).slice(0, MAX_DOCUMENTS).map((document) => (
            <li key={document.path}>
              <code>{document.path}</code> · {bytes(document.bytes)}
              <Digest label="SHA-256" value={document.sha256} />
            </li>
          ))}
        </ul>
        {evidence.map((entry, index) => (
          <div class="evidence-lines" key={`${entry.infSha256}-${index}`}>
            <Digest label="INF SHA-256" value={entry.infSha256} />
            <Digest label="CAT SHA-256" value={entry.catalogSha256} />
            {entry.publisher && (
              <div><span class="muted">{message('Catalog publisher')}</span> {entry.publisher.name} · <code>{entry.publisher.thumbprint}</code></div>
            )}
          </div>
        ))}
        {errors.map((text) => <p key={text} class="panel-failure">{text}</p>)}
        {issues.length > 0 && (
          <PagedRecords summary={plural('declarations.findings', issues.length)} records={issues} size={FINDINGS_PAGE}
            render={(issue, index) => (
              <li key={`${issue.manifestPath}-${index}`}><code>{issue.manifestPath}</code> · {issue.code} · {issue.reason}</li>
            )} />
        )}
      </Disclosure>
    </div>
  );
}

function NvidiaMetadata({ metadata, verification }) {
  const { bytes, date, message, number, t } = useTexts();
  const matches = metadata.analysis?.matches ?? [];
  const notes = [...new Set((metadata.analysis?.issues ?? []).map((issue) => issue.infPath))];
  return (
    <div class="verification-block" data-block="nvidia">
      <h4>{message('Driver details from this package')}</h4>
      <p>{t('workspace.metadataExtracted', { count: number(metadata.extractedFiles), size: bytes(metadata.extractedBytes) })}</p>
      {metadata.analysis?.scannedAt != null && <p class="muted">{t('workspace.hardwareObserved', { date: date(metadata.analysis.scannedAt) })}</p>}
      {matches.length > 0 ? (
        <>
          <p class="muted">{message('These are matching INF entries, not an installation approval. Driver binaries, installation effects and recovery still require verification. Several matching files are not separate updates.')}</p>
          <ul class="plain-list">{matches.map((match, index) => <NvidiaMatch key={`${match.infPath}-${index}`} match={match} />)}</ul>
        </>
      ) : (
        <p>{message('No supported INF match was established for the current hardware. This does not mean every driver is up to date.')}</p>
      )}
      {metadata.catalogError && <p class="panel-failure">{message('Catalog verification could not complete. These results cannot authorize installation.')}</p>}
      {(metadata.installProfiles ?? []).map((profile, index) => (
        <InstallProfile key={profile.profileSha256 ?? index} profile={profile} verification={verification} />
      ))}
      {(metadata.installProfileErrors ?? []).length > 0 && <p class="muted">{message('Installation dependency analysis is unavailable for this match.')}</p>}
      {(metadata.installationPreflight ?? []).map((report, index) => (
        <ReadinessReport key={report?.profileSha256 ?? index} report={report} verification={verification} />
      ))}
      {(metadata.installationPreflightErrors ?? []).length > 0 && (
        <Disclosure summary={message('PC readiness observations are unavailable for this match.')}>
          <ul class="plain-list">
            {metadata.installationPreflightErrors.map((error) => <li key={error.infPath}><code>{error.infPath}</code> {message(error.reason)}</li>)}
          </ul>
        </Disclosure>
      )}
      <InstallerDeclarations metadata={metadata} />
      {notes.length > 0 && (
        <Disclosure summary={t('workspace.inspectionNotes', { count: number(metadata.analysis.issues.length) })}>
          <p class="muted">{message('Notes can concern unsupported syntax, a device without a match or a missing catalog. A file may still match another device. These notes do not prove that a driver is up to date.')}</p>
          <ul class="plain-list">{notes.map((path) => <li key={path}><code>{path}</code></li>)}</ul>
        </Disclosure>
      )}
    </div>
  );
}

// Everything a verification found for one library entry; each block says what it does not prove.
export function VerificationDetails({ verification }) {
  const { date, message, number, plural, t } = useTexts();
  const manifest = verification.manifest?.entries ?? null;
  return (
    <div class="verification" data-verification={verification.packageId}>
      <p>{t('workspace.checkedAt', { date: date(verification.checkedAt) })}</p>
      <p class="panel-answer">{message(verification.message)}</p>
      {verification.publisher && (
        <p class="muted">
          {verification.publisher.name} · {message(verification.publisher.timestamped ? 'Timestamp verified' : 'Timestamp not confirmed')}
        </p>
      )}
      {verification.envelope && <p class="muted">{message('Package container recognized. Container recognition alone does not verify driver compatibility or authorize installation.')}</p>}
      {(verification.amdMetadata ?? []).map((item) => (
        <div class="verification-block" data-block="amd" key={item.infPath}>
          <h4>{message('AMD display compatibility')}</h4>
          <p class="muted">{item.infPath}</p>
          <p>{t('workspace.amdMatches', { version: item.version, count: number(item.matchedDevices), newer: number(item.newerDevices) })}</p>
          <p class="muted">{message('The display INF was authenticated against its Microsoft-signed catalog and checked against this PC\'s hardware and Windows version. Full installation files and OEM suitability still require verification.')}</p>
        </div>
      ))}
      {verification.amdMetadataError && <p class="panel-failure">{message('AMD display compatibility could not be verified. Installation remains unavailable.')}</p>}
      {verification.metadata && <NvidiaMetadata metadata={verification.metadata} verification={verification} />}
      {verification.payload && <PayloadReport payload={verification.payload} />}
      {verification.payloadError && (
        <Disclosure summary={message('Driver file verification could not complete')}><p>{message(verification.payloadError)}</p></Disclosure>
      )}
      {verification.metadataError && <p class="panel-failure">{message('Driver metadata inspection could not complete. Verify this package again to retry.')}</p>}
      {manifest && (
        <Disclosure summary={plural('workspace.packageDirectory', manifest.length)}>
          <p class="muted">{message('Driver INF names declared by the archive. This directory list alone does not verify file contents or authorize installation.')}</p>
          <ul class="plain-list">{manifest.filter(isInfPath).map((entry) => <li key={entry.path}><code>{entry.path}</code></li>)}</ul>
        </Disclosure>
      )}
      {verification.manifestError && (
        <Disclosure summary={message('Package directory inspection unavailable')}><p>{message(verification.manifestError)}</p></Disclosure>
      )}
      {verification.inspectionError && (
        <Disclosure summary={message('Package structure not confirmed')}>
          <p>{message(verification.inspectionError)}</p>
          <p class="muted">{message('This is separate from the publisher and file verification above. Installation remains unavailable.')}</p>
        </Disclosure>
      )}
    </div>
  );
}
