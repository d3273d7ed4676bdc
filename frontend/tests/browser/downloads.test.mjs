// The Downloads screen in Debian's Chromium against a scripted desktop back end.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BUILT_COMMANDS, devices, emptyStatus, inventory, SCANNED_AT } from './fake-host.mjs';
import { answer, fail, NO_SETTINGS, openPage, PC, photograph, sent } from './screens-shared.mjs';

// The Downloads page: a vendor library whose NVIDIA package is verified, checked file by file and
// removed after its review, and a Micro-Star LAN archive reviewed and installed; in two languages.
const NOW = () => Math.floor(Date.now() / 1000);
const NVIDIA_DIGEST = 'a1'.repeat(32);
const PROFILE_DIGEST = 'b2'.repeat(32);
const LAN_DIGEST = 'c3'.repeat(32);

function libraryEntry(id, offerId, version, fields = {}) {
  return {
    id, offerId, version, fileName: `${id}.exe`, sizeBytes: 912_680_448, sha256: NVIDIA_DIGEST,
    publisher: { name: 'NVIDIA Corporation' }, verifiedAt: SCANNED_AT, state: 'recorded',
    message: 'Historical download receipt only. Choose Verify to check current bytes, publisher and revocation; compatibility is not established.', canVerify: true, canRemove: true, ...fields,
  };
}

function downloadAnswers() {
  const now = NOW();
  const profile = {
    requiredArchivePaths: ['Display.Driver/nvlddmkm.sys'], declaredRequiredBytes: 104_857_600, services: ['nvlddmkm'],
    copyFilesResolved: true,
    requiredFiles: Array.from({ length: 120 }, (_, index) => ({
      archivePath: `Display.Driver/file${index}.dll`, destinationDirid: 13, destinationSubdir: 'nv_disp', destinationName: `file${index}.dll`,
      declaredBytes: 65_536, copyFlags: 0x4000, copyFlagsVerified: index % 2 === 0, section: 'nv_disp.CopyFiles', line: index + 1,
    })),
    effects: [{ operation: 'AddReg', context: 'HKR', section: 'nv_disp.AddReg', line: 12, syntaxResolved: false, raw: 'HKR,,Flags,0x10001,1' }],
    blockers: [
      { code: 'binaryTrustPending', section: 'nv_disp.CopyFiles', line: 41, reason: 'Binary trust is checked later.' },
      { code: 'nativeValidationPending', section: 'nv_disp.Services', line: null, reason: 'Not validated on this PC.' },
    ],
    catalogPublisher: { name: 'Microsoft Windows Hardware Compatibility Publisher', subject: 'CN=Microsoft', thumbprint: 'ff'.repeat(20), timestamped: true },
    infPath: 'Display.Driver/nv_disp.inf', infSha256: 'd4'.repeat(32), catalogPath: 'Display.Driver/nv_disp.cat',
    catalogSha256: 'e5'.repeat(32), packageSha256: NVIDIA_DIGEST, devicePrestateSha256: 'f6'.repeat(32), profileSha256: PROFILE_DIGEST,
  };
  const verification = {
    packageId: 'nvidia-581', checkedAt: now, sha256: NVIDIA_DIGEST, message: 'The package publisher was verified.',
    publisher: { name: 'NVIDIA Corporation', timestamped: true }, envelope: { kind: 'nvidia' },
    manifest: { entries: [{ path: 'Display.Driver', directory: true }, { path: 'Display.Driver/nv_disp.inf', directory: false }] },
    metadata: {
      extractedFiles: 12, extractedBytes: 5_242_880,
      analysis: {
        scannedAt: now,
        matches: [{
          infPath: 'Display.Driver/nv_disp.inf',
          compatibility: { deviceDescription: 'NVIDIA GeForce RTX 4070', installedVersion: '32.0.15.7680', driverVersion: '32.0.15.8157',
            versionRelation: 'newer', catalogMembershipVerified: true, subsystemSpecific: false },
        }],
        issues: [],
      },
      installProfiles: [profile],
      installerMetadata: {
        extractedFiles: 3, extractedBytes: 24_576,
        manifest: {
          canInstall: false, copyInfSatisfied: false, conditionEvaluationComplete: false,
          documents: [{ path: 'setup.cfg', bytes: 8_192, sha256: '0a'.repeat(32) }],
          issues: Array.from({ length: 30 }, (_, index) => ({ manifestPath: 'PPC/ppc.nvi', code: 'unsupportedCondition', reason: `Condition ${index}` })),
          ppc: {
            packageId: 'PPC', version: '1.50.831.832', copyInfSatisfied: false, matchingHardwareDecision: 'notEvaluated',
            supportChecks: [{ name: 'IsUsbCSupported', kind: 'function', evaluated: false }],
            declaredFiles: [{ name: 'UcmCxUcsiNvppc.inf', archivePath: 'PPC/UcmCxUcsiNvppc.inf', archivePresent: true },
              { name: 'UcmCxUcsiNvppc.sys', archivePath: 'PPC/UcmCxUcsiNvppc.sys', archivePresent: false }],
            sourceInfPath: 'PPC/UcmCxUcsiNvppc.inf', installInfName: 'UcmCxUcsiNvppc.inf', displaySourcePresent: false, relocationDeclared: true,
          },
        },
        secondaryCatalogEvidence: [{ catalogMembershipVerified: true, canInstall: false, infSha256: '0b'.repeat(32),
          catalogSha256: '0c'.repeat(32), publisher: { name: 'Microsoft Windows Hardware Compatibility Publisher', thumbprint: '0d'.repeat(20) } }],
      },
      installationPreflight: [{
        schema: 1, checkedAt: now - 1, expiresAt: now + 600, canInstall: false, canRestore: false, mutationAuthorized: false,
        app: { developmentBuild: true },
        backup: { exportPerformed: false, verifiedBackupAvailable: false, currentInf: 'oem42.inf', currentVersion: '32.0.15.7680',
          currentProvider: 'NVIDIA' },
        devicePrestateSha256: 'f6'.repeat(32), profileSha256: PROFILE_DIGEST, packageSha256: NVIDIA_DIGEST,
        checks: [
          { code: 'targetPresent', category: 'observation', status: 'satisfied', details: 'One GPU is connected.' },
          { code: 'newRestorePoint', category: 'preparation', status: 'required', details: null },
          { code: 'signedInstallationLab', category: 'validation', status: 'notValidated', details: null },
        ],
        native: { mutationAuthorized: false, restore: { state: 'notBlockedByObservedPolicy', creationTested: false, frequencyMinutes: 1440 },
          census: { includesNonPresent: true, related: [{}, {}] } },
      }],
    },
  };
  return {
    download_library: {
      checkedAt: now, totalBytes: 971_400_704, maxBytes: 21_474_836_480, truncated: false,
      entries: [
        libraryEntry('nvidia-581', 'vendor:nvidia:581.57', '581.57'),
        libraryEntry('amd-chipset', 'vendor:amd-chipset:7.06', '7.06.02.123',
          { sizeBytes: 58_720_256, sha256: '07'.repeat(32), publisher: { name: 'Advanced Micro Devices, Inc.' } }),
      ],
      issues: [{ fileName: 'unfinished.part', message: 'The file has no download receipt.' }],
    },
    verify_downloaded_package: verification,
    verify_nvidia_driver_files: {
      ...verification,
      payload: {
        fileCount: 1, totalBytes: 104_857_600, checkedAt: now, temporaryFilesRemoved: true, profileSha256: PROFILE_DIGEST,
        files: [{ archivePath: 'Display.Driver/nvlddmkm.sys', bytes: 104_857_600, sha256: '08'.repeat(32), catalogMembershipVerified: true }],
      },
    },
    prepare_package_removal: {
      id: 'removal-1', packageId: 'nvidia-581', fileName: 'nvidia-581.exe', version: '581.57', sizeBytes: 912_680_448,
      recordOnly: false, createdAt: now - 1, expiresAt: now + 300, warnings: [],
    },
    remove_downloaded_package: { message: 'The downloaded package was removed.' },
    msi_download_library: [
      { receipt: { offerId: `msi-realtek:lan:${LAN_DIGEST}`, title: 'Realtek PCIe LAN driver', version: '10.73.815.2025',
        fileName: 'realtek_pcielan_w11.zip', sizeBytes: 6_291_456, sha256: LAN_DIGEST, catalogSigner: 'Microsoft Windows Hardware Compatibility Publisher',
        verifiedAt: now }, integrityVerified: true, message: 'The archive matches its receipt.' },
      { receipt: { offerId: `msi-realtek:audio:${'d4'.repeat(32)}`, title: 'Realtek Audio driver', version: '6.0.9800.2',
        fileName: 'realtek_audio_R.zip', sizeBytes: 387_973_120, sha256: 'd4'.repeat(32), catalogSigner: 'Microsoft', verifiedAt: now },
      integrityVerified: false, message: 'The archive no longer matches its receipt.' },
    ],
    prepare_msi_install: {
      id: 'lan-review-1', createdAt: now - 1, expiresAt: now + 599, title: 'Realtek PCIe LAN driver', version: '10.73.815.2025',
      archiveSha256: LAN_DIGEST, archiveBytes: 6_291_456, device: { deviceId: 'PCI\\VEN_10EC&DEV_8125\\01', version: '10.68.0.0' },
      files: [{ name: 'rt25cx21x64.sys', bytes: 1_048_576, sha256: '09'.repeat(32) }],
      dependencyGraph: { selectedSection: 'RTL8125.ndi', dependencies: ['RTL8125.reg', 'RTL8125.CopyFiles'] },
      canInstall: true, blockers: [], warnings: ['Ethernet may disconnect briefly.'],
    },
    execute_msi_install: { message: 'The driver was installed.', rebootRequired: true, status: 'uncertain' },
  };
}

const WORDS = {
  en: {
    library: 'Your package library', verify: 'Verify file', files: 'Verify driver files', review: 'Review removal',
    confirm: 'Remove this file from the download library.', remove: 'Remove download', msi: 'MSI motherboard downloads',
    lanReview: 'Review installation', accept: 'I accept this installation review and the possible interruption of Ethernet connectivity.',
    install: 'Install reviewed driver', attention: 'Archive verification needs attention', fileCheck: 'Driver file verification',
    readiness: 'Installation and recovery checks', declarations: 'Secondary USB-C package',
  },
  de: {
    library: 'Ihre Paketbibliothek', verify: 'Datei prüfen', files: 'Treiberdateien prüfen', review: 'Entfernen prüfen',
    confirm: 'Diese Datei aus der Download-Bibliothek entfernen.', remove: 'Download entfernen', msi: 'Downloads für MSI-Mainboards',
    lanReview: 'Installation prüfen', accept: 'Ich akzeptiere diese Installationsprüfung und eine mögliche Unterbrechung der Ethernet-Verbindung.',
    install: 'Geprüften Treiber installieren', attention: 'Die Archivprüfung braucht Aufmerksamkeit', fileCheck: 'Prüfung der Treiberdateien',
    readiness: 'Installations- und Wiederherstellungsprüfungen', declarations: 'Sekundäres USB-C-Paket',
  },
};

test('Downloads screen', async (t) => {
  for (const [language, words] of Object.entries(WORDS)) {
    await t.test(`verifies, removes and installs through their reviews (${language})`, async () => {
      const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, downloadAnswers(), BUILT_COMMANDS, language);
      await page.click('button[data-nav="downloads"]');
      const library = page.locator('[data-panel="package-library"]');
      await library.getByRole('heading', { name: words.library }).waitFor();
      const nvidia = library.locator('[data-entry="nvidia-581"]');
      await nvidia.getByRole('heading', { name: 'NVIDIA 581.57' }).waitFor();
      const msi = page.locator('[data-panel="source-archives"][data-source="msi-realtek-official"]');
      await msi.getByRole('heading', { name: words.msi }).waitFor();
      await photograph(page, `downloads-library-${language}`);

      assert.equal(await nvidia.getByRole('button', { name: words.files }).count(), 0);
      await nvidia.getByRole('button', { name: words.verify }).click();
      await nvidia.getByText('NVIDIA GeForce RTX 4070').waitFor();
      await nvidia.locator('[data-block="readiness"] h4', { hasText: words.readiness }).waitFor();
      const declarations = nvidia.locator('[data-block="installer-declarations"]');
      await declarations.getByText(words.declarations).waitFor();
      await declarations.locator(':scope > details > summary').last().click();
      await declarations.locator('details details > summary').click();
      await page.waitForFunction(() => document.querySelectorAll('[data-block="installer-declarations"] details details li').length === 25);
      await declarations.scrollIntoViewIfNeeded();
      await photograph(page, `downloads-installer-declarations-${language}`);
      await nvidia.getByRole('button', { name: words.files }).click();
      await nvidia.locator('[data-block="payload"]', { hasText: words.fileCheck }).waitFor();
      const files = nvidia.locator('[data-block="install-profile"] details').filter({ has: page.locator('[data-record="file"]') });
      assert.equal(await nvidia.locator('[data-record="file"]').count(), 0);
      await nvidia.locator('[data-block="install-profile"] details > summary').nth(1).click();
      for (const count of [50, 100, 120]) {
        await page.waitForFunction((n) => document.querySelectorAll('[data-record="file"]').length === n, count);
        if (count < 120) await files.locator('button').click();
      }
      assert.equal(await files.locator('button').count(), 0);
      if (language === 'en') await files.getByText('Showing 120 of 120').waitFor();
      await photograph(page, `downloads-verification-${language}`);

      await nvidia.getByRole('button', { name: words.review }).click();
      const review = library.locator('[data-review="package-removal"]');
      const remove = review.getByRole('button', { name: words.remove });
      await remove.waitFor();
      assert.equal(await remove.isDisabled(), true);
      await review.getByLabel(words.confirm).check();
      await photograph(page, `downloads-removal-review-${language}`);
      await answer(page, 'download_library', { ...downloadAnswers().download_library, entries: [] });
      await remove.click();
      await library.locator('[role="status"]').filter({ hasText: language === 'en' ? 'The downloaded package was removed.' : /./ }).first().waitFor();
      await library.locator('[data-entry="nvidia-581"]').waitFor({ state: 'detached' });
      assert.deepEqual(await sent(page, 'remove_downloaded_package'), [{ planId: 'removal-1', confirmed: true }]);

      const audio = msi.locator('[data-archive-entry="realtek_audio_R.zip"]');
      await audio.getByText(words.attention).waitFor();
      assert.equal(await audio.getByRole('button', { name: words.lanReview }).count(), 0);
      const lan = msi.locator('[data-archive-entry="realtek_pcielan_w11.zip"]');
      await lan.getByRole('button', { name: words.lanReview }).click();
      const install = lan.getByRole('button', { name: words.install });
      await install.waitFor();
      assert.equal(await install.isDisabled(), true);
      await lan.getByLabel(words.accept).check();
      await photograph(page, `downloads-lan-review-${language}`);
      await install.click();
      await lan.locator('.plan-result[data-status="uncertain"]').waitFor();
      await photograph(page, `downloads-lan-result-${language}`);
      assert.deepEqual(await sent(page, 'prepare_msi_install'), [{ fileName: 'realtek_pcielan_w11.zip' }]);
      assert.deepEqual(await sent(page, 'execute_msi_install'), [{ planId: 'lan-review-1', confirmed: true }]);
      assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
      assert.deepEqual(errors, []);
    });
  }

  await t.test('shows the empty MSI library only on a board Micro-Star made', async () => {
    const pc = inventory(devices(3));
    for (const [maker, shown] of [['Contoso', false], ['Micro-Star International Co., Ltd.', true]]) {
      const status = { ...emptyStatus(), inventory: { ...pc, machine: { ...pc.machine, baseboardManufacturer: maker } } };
      const { page, errors } = await openPage(status);
      await page.click('button[data-nav="downloads"]');
      await page.waitForFunction(() => window.backEnd.sent('msi_download_library').length === 1);
      await page.locator('[data-panel="package-library"] .empty-line').waitFor();
      const empty = page.getByText('No MSI driver archives downloaded yet.');
      if (shown) await empty.waitFor();
      assert.equal(await page.locator('[data-panel="source-archives"][data-source="msi-realtek-official"]').count(), shown ? 1 : 0, maker);
      assert.equal(await empty.count(), shown ? 1 : 0, maker);
      assert.deepEqual(errors, []);
    }
  });

  await t.test('shows a failed listing and an unavailable installation in the panels that asked', async () => {
    const answers = downloadAnswers();
    answers.prepare_msi_install = { ...answers.prepare_msi_install, canInstall: false, blockers: ['The MSI LAN installer is not available in this build.'] };
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, answers);
    await fail(page, 'download_library', 'The download library could not be read.');
    await page.click('button[data-nav="downloads"]');
    await page.locator('[data-panel="package-library"] [role="alert"]', { hasText: 'The download library could not be read.' }).waitFor();
    assert.equal(await page.locator('.error-box').count(), 0);
    const lan = page.locator('[data-archive-entry="realtek_pcielan_w11.zip"]');
    await lan.getByRole('button', { name: 'Review installation' }).click();
    await lan.getByText('The MSI LAN installer is not available in this build.').waitFor();
    assert.equal(await lan.getByRole('button', { name: 'Install reviewed driver' }).count(), 0);
    await photograph(page, 'downloads-failures');
    assert.deepEqual(errors, []);
  });
});
