// The saved operations of the preview: one job in each state the panel shows differently, made
// up from the sample offers. Each says that it is a sample.
const WIFI = { id: 'wu:5b0c54f2-7d9e-4c41-9a3b-1f6e2d8c4a70:1', title: 'Intel Wi-Fi 6 AX211 update' };
const AUDIO = { id: 'wu:c81e3a6d-2f4b-4e8a-b5d7-93a0f6e1c254:1', title: 'Realtek Audio update' };
const BLUETOOTH = { id: 'wu:9f47d2b8-6a13-4c5e-8e02-d7b4a1f3c968:1', title: 'Intel Wireless Bluetooth update' };
const SAMPLE_ATTEMPT = 'Sample attempt. The web preview installed nothing.';
const HOUR = 3_600;
// A Windows Update result code as the installer reports it.
const SAMPLE_FAILURE_CODE = -2145124329;

function attempt(number, outcome, results, now) {
  return {
    operationId: `sample-operation-${number}`, updateIds: results.map((result) => result.updateId), startedAt: now - number * HOUR,
    finishedAt: now - number * HOUR + 60, outcome, message: SAMPLE_ATTEMPT, results,
  };
}

const result = (item, status, fields = {}) => ({ updateId: item.id, status, hresult: null, rebootRequired: false, ...fields });

export function sampleSavedJobs(now) {
  const job = (id, phase, action, items, attempts, source = 'windows-update') => ({
    id: `sample-job-${id}`, source, action, items, createdAt: now - 2 * 86_400, updatedAt: now - HOUR, phase, attempts,
  });
  return [
    job('unconfirmed', 'needsAttention', 'install', [WIFI, AUDIO], [attempt(1, 'unconfirmed', [
      result(WIFI, 'failed', { hresult: SAMPLE_FAILURE_CODE }), result(AUDIO, 'installed', { rebootRequired: true }),
    ], now)]),
    job('restart', 'pendingRestart', 'install', [BLUETOOTH], [attempt(2, 'pendingRestart', [
      result(BLUETOOTH, 'pendingRestart', { rebootRequired: true }),
    ], now)]),
    job('saved', 'needsReview', 'download', [WIFI, AUDIO, BLUETOOTH], []),
    // Its second result names an update that is no longer among the job's items.
    job('partial', 'partial', 'download', [WIFI],
      [attempt(3, 'partial', [result(WIFI, 'downloaded'), result({ id: 'wu:sample-retired:1' }, 'failed')], now)]),
    job('catalog', 'completed', 'download', [{ id: 'catalog:sample', title: 'Sample signed catalog package' }],
      [attempt(4, 'completed', [], now)], 'manufacturer-catalog'),
  ];
}
