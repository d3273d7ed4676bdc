// Sample data of the web preview, loaded only when a sample scan runs outside the desktop app.

import { SAMPLE_PROBLEM_DEVICES } from './preview/diagnostics.js';
export { sampleResolution } from './preview/unified.js';
export { samplePackageAnswer } from './preview/catalog-packages.js';

const SAMPLE_DRIVER_DATE = '2026-06-18';

// [identifier, name, class, manufacturer, driver version]
const SAMPLE_DEVICES = [
  ['display', 'NVIDIA GeForce RTX 4070', 'Display', 'NVIDIA', '32.0.15.7680'],
  ['wifi', 'Intel Wi-Fi 6 AX211', 'Net', 'Intel', '23.120.0.3'],
  ['audio', 'Realtek Audio', 'MEDIA', 'Realtek', '6.0.9800.1'],
  ['bluetooth', 'Intel Wireless Bluetooth', 'Bluetooth', 'Intel', '23.110.0.5'],
  ['chipset', 'Intel SMBus Controller', 'System', 'Intel', '10.1.49.9'],
  ['ethernet', 'Realtek Gaming 2.5GbE Family Controller', 'Net', 'Realtek', '10.73.815.2024'],
  ['unknown', 'Unknown PCI device', 'Other', 'Unknown', null],
  ['usb', 'USB xHCI Compliant Host Controller', 'USB', 'Microsoft', '10.0.26100.1'],
];

const UNKNOWN_DEVICE_PROBLEM = 28;

// [device identifier, update identity, title, size in bytes]
const SAMPLE_UPDATES = [
  ['wifi', '5b0c54f2-7d9e-4c41-9a3b-1f6e2d8c4a70', 'Intel Wi-Fi 6 AX211 update', 38_482_739],
  ['audio', 'c81e3a6d-2f4b-4e8a-b5d7-93a0f6e1c254', 'Realtek Audio update', 24_681_012],
  ['bluetooth', '9f47d2b8-6a13-4c5e-8e02-d7b4a1f3c968', 'Intel Wireless Bluetooth update', 15_432_890],
];

function sampleDevice([id, name, deviceClass, manufacturer, version]) {
  return {
    id,
    name,
    class: deviceClass,
    manufacturer,
    hardwareIds: [`PCI\\SAMPLE_${id.toUpperCase()}`],
    driverVersion: version,
    driverDate: SAMPLE_DRIVER_DATE,
    provider: manufacturer,
    inf: `oem${id.length}.inf`,
    signed: version !== null,
    present: true,
    problemCode: id === 'unknown' ? UNKNOWN_DEVICE_PROBLEM : 0,
  };
}

function sampleUpdate([deviceId, identity, title, sizeBytes], devices) {
  const device = devices.find((candidate) => candidate.id === deviceId);
  return {
    id: `wu:${identity}:1`,
    title,
    provider: device.manufacturer,
    version: null,
    sizeBytes,
    deviceIds: [deviceId],
    hardwareId: device.hardwareIds[0],
    driverClass: device.class,
    source: 'windows-update',
    canDownload: true,
    canInstall: true,
    ignored: false,
    packageSha256: null,
    note: 'Sample Windows Update offer. Device changes are disabled in the web preview.',
  };
}

export function sampleSnapshot(now) {
  const devices = [
    ...SAMPLE_DEVICES.map(sampleDevice),
    ...SAMPLE_PROBLEM_DEVICES.map(([fields, problem]) => ({ ...sampleDevice(fields), ...problem })),
  ];
  return {
    inventory: {
      machine: { manufacturer: 'Sample workstation', model: 'Studio PC', os: 'Windows 11 Pro', build: 26100, architecture: 'x64' },
      devices,
      scannedAt: now,
    },
    search: {
      updates: SAMPLE_UPDATES.map((update) => sampleUpdate(update, devices)),
      sources: [
        { id: 'windows-update', name: 'Windows Update', status: 'checked', message: 'Sample result: 3 driver updates offered.', checkedAt: now },
        {
          id: 'manufacturer-catalog', name: 'Manufacturer catalog', status: 'not-configured',
          message: 'A production catalog and verification key have not been provisioned.', checkedAt: now,
        },
        {
          id: 'oem-deployment', name: 'OEM deployment catalogs', status: 'unsupported',
          message: 'Sample workstation. Deployment packs are separate from individual driver updates.', checkedAt: now,
        },
      ],
    },
    operation: null,
    lastError: null,
    stagedIds: [],
  };
}

// The catalog discovery state of the sample scan: one model checked with results, one that the
// catalog truncated, one still pending and one failed, and every device's route.
// [device identifier, query status, route status, more results than shown]
const SAMPLE_CATALOG_QUERIES = [
  ['wifi', 'checked', 'catalogSearch', false],
  ['audio', 'checked', 'catalogSearch', true],
  ['bluetooth', 'pending', 'catalogSearch', false],
  ['ethernet', 'failed', 'catalogSearch', false],
];
const SAMPLE_ROUTES = { display: 'catalogDeferred', chipset: 'firmwareManaged', unknown: 'noHardwareIds', usb: 'osManaged' };
const SAMPLE_CATALOG_DATE = '2026-05-14';

export function sampleCatalogState(inventory) {
  const devices = inventory.devices;
  const indexOf = (id) => devices.findIndex((device) => device.id === id);
  const queries = SAMPLE_CATALOG_QUERIES.map(([deviceId, status, , hasMore], number) => {
    const device = devices[indexOf(deviceId)];
    return {
      id: `sample-query-${number + 1}`, hardwareId: device.hardwareIds[0], deviceIndices: [indexOf(deviceId)], status, hasMore,
      error: status === 'failed' ? 'Sample failure: the catalog did not answer in the web preview.' : null,
      rows: status === 'checked' ? [1, 2].map((row) => ({
        updateId: `sample-${deviceId}-${row}`, title: `${device.name} (sample catalog entry ${row})`,
        products: 'Windows 11 Client, version 24H2 and later', classification: 'Drivers', version: row === 1 ? device.driverVersion : null,
        bytes: 4_194_304 * row, lastUpdated: SAMPLE_CATALOG_DATE,
      })) : [],
    };
  });
  const routes = devices.map((device, inventoryIndex) => {
    const queried = SAMPLE_CATALOG_QUERIES.findIndex(([deviceId]) => deviceId === device.id);
    const status = queried >= 0 ? 'catalogSearch' : SAMPLE_ROUTES[device.id] ?? 'osManaged';
    return {
      inventoryIndex, status, queryIds: queried >= 0 ? [queries[queried].id] : [],
      deferredHardwareIdCount: status === 'catalogDeferred' ? 2 : 0,
    };
  });
  return {
    inventoryScannedAt: inventory.scannedAt, deviceCount: devices.length, routedDeviceCount: queries.length,
    queryCount: queries.length, completedQueryCount: queries.filter((query) => query.status === 'checked').length,
    failedQueryCount: queries.filter((query) => query.status === 'failed').length, running: false, cancelled: false, queries, routes,
  };
}

// The records the Settings and Recovery pages show in the preview; each says it is a sample.
export function sampleRecords(now) {
  return {
    schedule: {
      preferences: { enabled: true, intervalDays: 7, idleMinutes: 10, allowOnBattery: false, allowMetered: false,
        pauseFullscreen: true, runWhenClosed: false },
      nextDue: now + 6 * 86_400,
      retryAfter: null,
      status: 'scheduled',
      message: 'Sample schedule. The web preview runs no background scan.',
      // The preview runs no background scan, so it has no receipt of one to announce.
      lastScan: null,
      running: false,
    },
    catalogStatus: {
      status: 'unavailable',
      message: 'Sample catalog status. The web preview reads no catalog.',
      packageCount: null, expiresAt: null, sequence: null, keyConfigured: false, canRefresh: false,
      feed: { status: 'unconfigured', message: 'Sample preview: no online catalog is configured.' },
      lastFeedCheck: null,
    },
    recovery: [{
      id: 'sample-recovery-1', createdAt: now - 3 * 86_400, status: 'Sample record', deviceNames: ['Realtek Audio'],
      backupCount: 1, rebootRequired: false, message: 'Sample recovery record. Nothing on your PC was changed.', canRestore: false,
    }],
  };
}

// The Downloads page of the preview: a vendor library with one entry per vendor and a file
// needing attention, and a Micro-Star library with a LAN and an audio archive. Read-only.
const SAMPLE_RECEIPT = 'Historical download receipt only. Choose Verify to check current bytes, publisher and revocation; compatibility is not established.';
const SAMPLE_DIGEST = (seed) => seed.repeat(64 / seed.length);
const GIB = 1024 ** 3;

function sampleLibraryEntry([id, offerId, version, fileName, sizeBytes, publisher, state, message], now) {
  return {
    id, offerId, version, fileName, sizeBytes, sha256: SAMPLE_DIGEST(id.slice(-2)),
    publisher: { name: publisher }, verifiedAt: now - 86_400, state, message, canVerify: true, canRemove: true,
  };
}

const SAMPLE_LIBRARY = [
  ['sample-package-a1', 'vendor:nvidia:sample', '581.57', 'nvidia-581.57-sample.exe', 912_680_448, 'NVIDIA Corporation',
    'recorded', SAMPLE_RECEIPT],
  ['sample-package-b2', 'vendor:amd-chipset:sample', '7.06.02.123', 'amd-chipset-7.06.02.123-sample.exe', 58_720_256,
    'Advanced Micro Devices, Inc.', 'recorded', SAMPLE_RECEIPT],
  ['sample-package-c3', 'vendor:intel:sample', '23.120.0.3', 'intel-wifi-23.120.0.3-sample.exe', 41_943_040, 'Intel Corporation',
    'recorded', SAMPLE_RECEIPT],
];

const SAMPLE_MSI = [
  ['msi-realtek:lan:', 'Realtek PCIe LAN driver', '10.73.815.2025', 'realtek_pcielan_w11.zip', 6_291_456],
  ['msi-realtek:audio:', 'Realtek High Definition Audio driver', '6.0.9800.2', 'realtek_audio_R.zip', 387_973_120],
];

export function sampleDownloads(now) {
  const entries = SAMPLE_LIBRARY.map((entry) => sampleLibraryEntry(entry, now));
  const msiArchives = SAMPLE_MSI.map(([prefix, title, version, fileName, sizeBytes]) => ({
    receipt: {
      offerId: `${prefix}${SAMPLE_DIGEST('5a')}`, title, version, fileName, sizeBytes, sha256: SAMPLE_DIGEST('c4'),
      catalogSigner: 'Microsoft Windows Hardware Compatibility Publisher', verifiedAt: now - 3_600,
    },
    integrityVerified: true,
    message: 'Sample receipt. The web preview has no downloaded files.',
  }));
  return {
    library: {
      checkedAt: now,
      entries,
      issues: [{ fileName: 'unfinished-sample.part', message: 'Sample file without a download receipt. It was preserved.' }],
      totalBytes: entries.reduce((sum, entry) => sum + entry.sizeBytes, 0),
      maxBytes: 20 * GIB,
      truncated: false,
    },
    // Each source's archive library, by the source.
    archives: { 'msi-realtek-official': msiArchives },
  };
}
