// The compatibility review's answer for the sample scan: a provider alternative for the audio
// device, which the unified results list as a custom choice; candidates that are not newer; and
// a newer Wi-Fi package that no supported source offers.

// [update identifier, status, relation, candidate version, candidate provider]
const SAMPLE_CANDIDATES = [
  ['sample-wifi-1', 'reviewable', 'currentOrOlder', '23.120.0.3', 'Intel'],
  ['sample-wifi-2', 'excluded', 'newer', '23.130.0.1', 'Intel'],
  ['sample-audio-1', 'reviewable', 'currentOrOlder', '6.0.9800.1', 'Realtek'],
  ['sample-audio-2', 'reviewable', 'providerReplacement', '6.0.9900.1', 'Realtek Semiconductor Corp.'],
];

export function sampleResolution(inventory, catalogState) {
  const byUpdate = new Map(catalogState.queries.flatMap((query) => query.rows.map((row) => [row.updateId, query])));
  const candidates = SAMPLE_CANDIDATES.filter(([updateId]) => byUpdate.has(updateId)).map(([updateId, status, relation, version, provider]) => {
    const query = byUpdate.get(updateId);
    const device = inventory.devices[query.deviceIndices[0]];
    return {
      updateId, queryId: query.id, status, title: query.rows.find((row) => row.updateId === updateId).title,
      message: 'Sample comparison. The web preview checks no catalog metadata.', packageSha256: null,
      devices: [{
        deviceId: device.id, name: device.name, exactHardwareIds: device.hardwareIds, compatibleModelIds: [], classMatches: true,
        classReviewRequired: false, installedVersion: device.driverVersion, candidateVersion: version,
        installedProvider: device.provider, candidateProvider: provider, providerMatches: provider === device.provider, status: relation,
      }],
    };
  });
  return {
    inventoryScannedAt: inventory.scannedAt, total: candidates.length, completed: candidates.length, pending: 0, failed: 0,
    reviewable: candidates.filter((candidate) => candidate.status === 'reviewable').length, running: false, cancelled: false,
    candidates,
  };
}
