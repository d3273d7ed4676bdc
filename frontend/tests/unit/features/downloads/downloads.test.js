import { describe, expect, it } from 'vitest';

import {
  ARCHIVE_LIBRARIES, archivesApply, binaryFilesVerified, blockerCategory, canInstallReview, canRemovePackage, checkGroups, checkLabel, checkStatus, copyFlags,
  destination, failureShown, firstPage, nextPage, sectionLine,
  installReviewInTime, isInfPath, isLanEntry, observationTime, offersDriverFiles, openBlockers, readinessConsistent, restorePolicy,
  resultNeedsVerification, vendorWord,
} from '../../../../src/features/downloads/downloads.js';
import { confirmedEvidence, declarationsFailed, presentFiles, setupReferences } from '../../../../src/features/downloads/installer-declarations.js';
import { CommandFailure } from '../../../../src/host.js';

const DIGEST = 'ab'.repeat(32);
const OTHER = 'cd'.repeat(32);

describe('vendor package library', () => {
  it.each([
    ['vendor:nvidia:581.57', 'NVIDIA'],
    ['vendor:amd-graphics:25.9.1', 'AMD'],
    ['vendor:amd-chipset:7.06', 'AMD'],
    ['vendor:intel:wifi', 'Intel'],
    ['vendor:intel-ethernet:i226', 'Intel'],
    ['vendor:unknown:1', 'Contoso Ltd'],
  ])('names the vendor of %s as %s', (offerId, word) => {
    expect(vendorWord({ offerId, publisher: { name: 'Contoso Ltd' } })).toBe(word);
  });

  const review = { id: 'plan', packageId: 'package', createdAt: 100, expiresAt: 400 };
  it.each([
    ['inside its window, confirmed', review, { clock: 100, confirmed: true, working: false }, true],
    ['at its expiry', review, { clock: 400, confirmed: true, working: false }, false],
    ['before its creation (clock set back)', review, { clock: 99, confirmed: true, working: false }, false],
    ['without the confirmation', review, { clock: 200, confirmed: false, working: false }, false],
    ['while another operation runs', review, { clock: 200, confirmed: true, working: true }, false],
    ['without a package', { ...review, packageId: '' }, { clock: 200, confirmed: true, working: false }, false],
    ['without a review', null, { clock: 200, confirmed: true, working: false }, false],
  ])('removes a package %s: %s', (_, plan, conditions, expected) => {
    expect(canRemovePackage(plan, conditions)).toBe(expected);
  });

  const entry = { id: 'package', offerId: 'vendor:nvidia:581.57', sha256: DIGEST, canVerify: true };
  const verified = (profile) => ({
    packageId: 'package', sha256: DIGEST,
    metadata: { installProfiles: [{ packageSha256: DIGEST, requiredArchivePaths: ['Display.Driver/nvlddmkm.sys'], ...profile }] },
  });
  it.each([
    ['after a check that found a profile for this exact file', entry, verified({}), true],
    ['before any check', entry, undefined, false],
    ['for a profile of another file', entry, verified({ packageSha256: OTHER }), false],
    ['for a profile without required files', entry, verified({ requiredArchivePaths: [] }), false],
    ['for a check of another file', { ...entry, sha256: OTHER }, verified({}), false],
    ['for an AMD package', { ...entry, offerId: 'vendor:amd-graphics:1' }, verified({}), false],
    ['for a package that cannot be verified', { ...entry, canVerify: false }, verified({}), false],
  ])('offers the driver file check %s: %s', (_, libraryEntry, verification, expected) => {
    expect(offersDriverFiles(libraryEntry, verification)).toBe(expected);
  });
});

describe('package verification details', () => {
  const file = { archivePath: 'a.sys', catalogMembershipVerified: true };
  const payload = { temporaryFilesRemoved: true, files: [file], profileSha256: DIGEST };
  it.each([
    ['every file verified for this profile', payload, true],
    ['for another profile', { ...payload, profileSha256: OTHER }, false],
    ['temporary files left behind', { ...payload, temporaryFilesRemoved: false }, false],
    ['one file outside its catalog', { ...payload, files: [file, { ...file, catalogMembershipVerified: false }] }, false],
    ['no file at all', { ...payload, files: [] }, false],
  ])('counts binary files as verified with %s: %s', (_, report, expected) => {
    expect(binaryFilesVerified({ payload: report }, DIGEST)).toBe(expected);
  });

  it.each([
    ['externalDependencyUnresolved', 'An additional driver package or Windows dependency still needs verification.'],
    ['serviceStartsDuringInstall', 'The driver declares software, service or recovery actions that need further review.'],
    ['binaryTrustPending', 'Required binary files still need individual catalog and trust checks.'],
    ['nativeValidationPending', 'System changes, recovery and behavior on the target PC still need validation.'],
    ['unreviewedRevision', 'This exact package and driver selection has no reviewed revision profile.'],
    ['copyFlagsUnreviewed', 'Some declared system effects are outside the verified interpretation.'],
    ['somethingNew', 'Some driver instructions are missing, ambiguous or not yet supported.'],
  ])('files the blocker %s under its category', (code, text) => {
    expect(blockerCategory(code)).toBe(text);
  });

  it('drops the binary trust blockers only for the profile whose files a later check verified', () => {
    const blockers = [{ code: 'binaryTrustPending' }, { code: 'nativeValidationPending' }, { code: 'binaryTrustPending' }];
    const verification = { payload };
    const same = openBlockers({ profileSha256: DIGEST, blockers }, verification);
    expect(same.verified).toBe(true);
    expect(same.categories).toEqual(['System changes, recovery and behavior on the target PC still need validation.']);
    const other = openBlockers({ profileSha256: OTHER, blockers }, verification);
    expect(other.verified).toBe(false);
    expect(other.categories).toEqual([
      'Required binary files still need individual catalog and trust checks.',
      'System changes, recovery and behavior on the target PC still need validation.',
    ]);
  });

  it.each([
    [{ path: 'Display.Driver/nv_disp.inf', directory: false }, true],
    [{ path: 'HDAUDIO/NVHDA.INF', directory: false }, true],
    [{ path: 'odd.inf', directory: true }, false],
    [{ path: 'Display.Driver/nvlddmkm.sys', directory: false }, false],
  ])('lists %o among the INF names: %s', (manifestEntry, expected) => {
    expect(isInfPath(manifestEntry)).toBe(expected);
  });
});

describe('verification records', () => {
  it('shows 120 records as 50, then 100, then all of them', () => {
    const pages = [firstPage(120)];
    while (pages.at(-1) < 120) pages.push(nextPage(pages.at(-1), 120));
    expect(pages).toEqual([50, 100, 120]);
    expect(firstPage(7)).toBe(7);
  });

  it.each([
    [{ destinationDirid: 13, destinationSubdir: 'nv_disp', destinationName: 'nvlddmkm.sys' }, '%13%\\nv_disp\\nvlddmkm.sys'],
    [{ destinationDirid: 11, destinationSubdir: null, destinationName: 'nvapi64.dll' }, '%11%\\nvapi64.dll'],
  ])('writes the destination of %o as %s', (file, text) => {
    expect(destination(file)).toBe(text);
  });

  it.each([
    [{ copyFlags: 0x4000, copyFlagsVerified: true }, '0x4000'],
    [{ copyFlags: 0x4000, copyFlagsVerified: false }, null],
    [{ copyFlags: null, copyFlagsVerified: true }, null],
  ])('gives the copy flags of %o as %s', (file, text) => {
    expect(copyFlags(file)).toBe(text);
  });

  it.each([
    [{ section: 'nv_disp.CopyFiles', line: 41 }, 'nv_disp.CopyFiles:41'],
    [{ section: 'nv_disp.Services', line: null }, 'nv_disp.Services'],
  ])('names the place of %o as %s', (record, text) => {
    expect(sectionLine(record)).toBe(text);
  });
});

describe('readiness observation', () => {
  const check = (code, category = 'observation') => ({ code, category, status: 'satisfied', details: null });
  const report = {
    schema: 1, checkedAt: 1000, expiresAt: 1600, canInstall: false, canRestore: false, mutationAuthorized: false,
    app: { developmentBuild: false },
    backup: { exportPerformed: false, verifiedBackupAvailable: false, currentInf: 'oem12.inf', currentVersion: null, currentProvider: 'NVIDIA' },
    devicePrestateSha256: DIGEST, profileSha256: DIGEST, packageSha256: OTHER,
    checks: [check('currentInventory'), check('newRestorePoint', 'preparation')],
    native: { mutationAuthorized: false, restore: { state: 'frequencyBlocked', creationTested: false } },
  };
  it.each([
    ['a complete read-only report', report, true],
    ['a report without the native observation', { ...report, native: null }, true],
    ['a report that claims it can install', { ...report, canInstall: true }, false],
    ['a report that claims a native mutation', { ...report, native: { ...report.native, mutationAuthorized: true } }, false],
    ['a report whose restore point was creation-tested', { ...report, native: { ...report.native, restore: { creationTested: true } } }, false],
    ['a report that exported a backup', { ...report, backup: { ...report.backup, exportPerformed: true } }, false],
    ['a report of another schema', { ...report, schema: 2 }, false],
    ['a report without checks', { ...report, checks: [] }, false],
    ['a report with 65 checks', { ...report, checks: Array.from({ length: 65 }, () => check('currentInventory')) }, false],
    ['a report with an install check', { ...report, checks: [check('currentInventory', 'install')] }, false],
    ['a report with a numeric current version', { ...report, backup: { ...report.backup, currentVersion: 5 } }, false],
  ])('shows %s: %s', (_, readiness, expected) => {
    expect(readinessConsistent(readiness)).toBe(expected);
  });

  it.each([
    [1000, 'current'], [1599, 'current'], [1600, 'expired'], [999, 'unknown'],
  ])('reads the observation at %i as %s', (clock, expected) => {
    expect(observationTime(report, clock)).toBe(expected);
  });

  it.each([
    ['a fractional time', { checkedAt: 1000.5 }], ['a time of 0', { checkedAt: 0 }], ['a time after the year 9999', { expiresAt: 253_402_300_800 }],
  ])('cannot confirm an observation with %s', (_, times) => {
    expect(observationTime({ ...report, ...times }, 1100)).toBe('unknown');
  });

  it('groups the checks in their fixed order and leaves out empty groups', () => {
    const groups = checkGroups([check('a', 'validation'), check('b', 'observation'), check('c', 'validation')]);
    expect(groups.map(([category, members]) => [category, members.map((each) => each.code)])).toEqual([
      ['observation', ['b']], ['validation', ['a', 'c']],
    ]);
  });

  it.each([
    [checkLabel, 'targetPresent', 'Selected GPU is connected'],
    [checkLabel, 'somethingNew', 'Additional check'],
    [checkLabel, 'toString', 'Additional check'],
    [checkStatus, 'unmet', 'Needs attention'],
    [checkStatus, 'unknown', 'Not confirmed'],
    [checkStatus, 'pending', 'Not confirmed'],
    [restorePolicy, 'disabled', 'System protection is disabled'],
    [restorePolicy, undefined, 'Policy could not be confirmed'],
  ])('names %o of %s as %s', (name, value, text) => {
    expect(name(value)).toBe(text);
  });
});

describe('source archive libraries', () => {
  const msi = ARCHIVE_LIBRARIES.find((archives) => archives.source === 'msi-realtek-official');

  it('works each source with an archive library through its commands in the source tables', () => {
    expect(ARCHIVE_LIBRARIES.map((archives) => archives.source)).toEqual(['msi-realtek-official']);
    expect(msi.library).toEqual({ list: 'msi_download_library', prepareRemoval: 'prepare_msi_removal', remove: 'remove_msi_download' });
    expect(msi.lanInstall).toEqual({ prepare: 'prepare_msi_install', execute: 'execute_msi_install' });
    expect(msi.installCommands).toEqual(['prepare_msi_install', 'execute_msi_install']);
  });

  it.each([
    ['a board Micro-Star made', 'Micro-Star International Co., Ltd.', true],
    ['the same maker without the final stop', 'Micro-Star International Co., Ltd', true],
    ['a board of another maker', 'Contoso', false],
    ['a PC whose board no scan has named', undefined, false],
  ])('applies the Micro-Star library to %s: %s', (_, baseboardManufacturer, expected) => {
    expect(archivesApply(msi, { machine: { baseboardManufacturer } })).toBe(expected);
  });

  const lan = { receipt: { offerId: `msi-realtek:lan:${DIGEST}` }, integrityVerified: true };
  it.each([
    ['a verified LAN archive', lan, msi, true],
    ['a LAN archive whose checksum no longer matches', { ...lan, integrityVerified: false }, msi, false],
    ['an audio archive', { ...lan, receipt: { offerId: `msi-realtek:audio:${DIGEST}` } }, msi, false],
    ['a LAN archive in a library without the review', lan, { ...msi, lanKeyPrefix: null }, false],
  ])('reviews the installation of %s: %s', (_, check, archives, expected) => {
    expect(isLanEntry(check, archives)).toBe(expected);
  });

  const review = { createdAt: 1000, expiresAt: 1600, canInstall: true, blockers: [] };
  it.each([
    ['exactly 600 seconds long, at its creation', review, 1000, true, true],
    ['one second before its expiry', review, 1599, true, true],
    ['at its expiry', review, 1600, false, false],
    ['599 seconds long', { ...review, expiresAt: 1599 }, 1100, false, false],
    ['601 seconds long', { ...review, expiresAt: 1601 }, 1100, false, false],
    ['with fractional times', { ...review, createdAt: 1000.5, expiresAt: 1600.5 }, 1100, false, false],
    ['read before its creation', review, 999, false, false],
    ['with a blocker', { ...review, blockers: ['The MSI LAN installer is not available in this build.'] }, 1100, true, false],
    ['that the back end refuses', { ...review, canInstall: false }, 1100, true, false],
  ])('judges a review %s', (_, lanReview, clock, inTime, installable) => {
    expect(installReviewInTime(lanReview, clock)).toBe(inTime);
    expect(canInstallReview(lanReview, clock)).toBe(installable);
  });

  it.each([
    ['uncertain', true], ['verificationRequired', true], ['installed', false], [undefined, false],
  ])('asks to verify a result of status %s: %s', (status, expected) => {
    expect(resultNeedsVerification({ status })).toBe(expected);
  });

  it.each([
    ['The archive changed since its review.', 'The archive changed since its review.'],
    [new CommandFailure('The archive changed since its review.', 'invalid'), 'The archive changed since its review.'],
    [new Error('list is not iterable'), 'MSI downloads could not be refreshed.'],
    [{ code: 500 }, 'MSI downloads could not be refreshed.'],
    [undefined, 'MSI downloads could not be refreshed.'],
  ])('shows the failure %o as %s', (failure, text) => {
    expect(failureShown(failure, 'MSI downloads could not be refreshed.')).toBe(text);
  });
});

describe('installer dependency declarations', () => {
  const ppc = (fields = {}) => ({
    packageId: 'PPC', version: '1.0', copyInfSatisfied: false, matchingHardwareDecision: 'notEvaluated',
    supportChecks: [{ name: 'IsUsbCSupported', kind: 'function', evaluated: false }],
    declaredFiles: [{ name: 'a.inf', archivePresent: true }, { name: 'a.sys', archivePresent: false }], ...fields,
  });
  const metadata = (manifest = {}, fields = {}) => ({
    installerMetadata: {
      extractedFiles: 1, extractedBytes: 10,
      manifest: { canInstall: false, copyInfSatisfied: false, conditionEvaluationComplete: false, ppc: ppc(), ...manifest },
    },
    ...fields,
  });

  it.each([
    ['read-only declarations', metadata(), false],
    ['no manifest', { installerMetadata: { extractedFiles: 0 } }, false],
    ['an inspection error', { installerMetadataError: 'The manifest could not be read.' }, true],
    ['a manifest error', { installerMetadata: { manifestError: 'Too large.' } }, true],
    ['a manifest without a secondary package', metadata({ ppc: null }), true],
    ['an installable manifest', metadata({ canInstall: true }), true],
    ['a satisfied copy', metadata({ copyInfSatisfied: true }), true],
    ['complete condition evaluation', metadata({ conditionEvaluationComplete: null }), true],
    ['a satisfied secondary copy', metadata({ ppc: ppc({ copyInfSatisfied: true }) }), true],
    ['a hardware decision', metadata({ ppc: ppc({ matchingHardwareDecision: 'eligible' }) }), true],
    ['an evaluated check', metadata({ ppc: ppc({ supportChecks: [{ name: 'x', kind: 'f', evaluated: true }] }) }), true],
  ])('%s: failed %s', (_, subject, failed) => {
    expect(declarationsFailed(subject)).toBe(failed);
  });

  it('keeps only catalog evidence that was confirmed and authorises nothing', () => {
    const confirmed = { catalogMembershipVerified: true, canInstall: false };
    expect(confirmedEvidence({ secondaryCatalogEvidence: [confirmed, { ...confirmed, canInstall: true },
      { catalogMembershipVerified: false, canInstall: false }] })).toEqual([confirmed]);
    expect(confirmedEvidence({ secondaryCatalogEvidence: confirmed })).toEqual([confirmed]);
    expect(confirmedEvidence(null)).toEqual([]);
  });

  it('counts the declared files present and names each setup reference declared or not', () => {
    expect(presentFiles(ppc())).toBe(1);
    expect(setupReferences(ppc({ sourceInfPath: 'PPC/a.inf', installInfName: '', displaySourcePresent: true })).map(([, declared]) => declared))
      .toEqual([true, false, true, false]);
  });
});
