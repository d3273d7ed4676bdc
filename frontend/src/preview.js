// Sample data of the web preview, loaded only when a sample scan runs outside the desktop app.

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
  const devices = SAMPLE_DEVICES.map(sampleDevice);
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
