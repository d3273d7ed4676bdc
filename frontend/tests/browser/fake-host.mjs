// A scripted desktop back end for the browser tests. `installFakeHost` runs inside the page
// before its scripts: it sets the desktop marker and the shell's web channel, and answers every
// command from `window.backEnd`, which a test drives with page.evaluate (hold and release a
// command, make one fail, change the status). Every call is recorded. Like the desktop shell it
// hands the page the commands its build has; a call of any other is answered as the real build
// answers it, and recorded in `unbuilt` as well.

// The commands of the desktop build as it stands; the page must work with more of them too.
export const BUILT_COMMANDS = [
  'audio_diagnostics', 'begin_full_scan', 'cancel_operation', 'catalog_package_results', 'clear_history',
  'configure_schedule', 'create_restore_point', 'display_diagnostics', 'execute_catalog_packages',
  'execute_last_scan_download', 'export_activity_report', 'export_diagnostics', 'export_operation_report',
  'get_catalog_status', 'get_companion_status', 'get_history', 'get_restart_status', 'get_saved_jobs', 'get_schedule',
  'get_settings', 'get_status', 'ignore_update', 'import_catalog', 'inspect_schedule', 'last_scan_summary',
  'network_diagnostics', 'open_companion', 'prepare_catalog_packages', 'prepare_last_scan_download', 'prepare_restart',
  'prepare_restore_point', 'refresh_catalog', 'remove_update_exclusion', 'restart_windows', 'restore_last_scan',
  'resume_scan', 'save_last_scan', 'scan_devices', 'search_hardware_catalog',
  'search_hardware_catalog_all', 'search_updates', 'set_ignored', 'set_tray_language', 'undo_clear_history',
  'download_library', 'prepare_package_removal', 'remove_downloaded_package', 'verify_downloaded_package',
  'verify_nvidia_driver_files', 'msi_download_library', 'prepare_msi_removal', 'remove_msi_download', 'prepare_msi_install',
  'execute_msi_install', 'hardware_catalog_state',
];

export function installFakeHost({ status, settings, answers = {}, commands }) {
  const backEnd = {
    status,
    settings,
    revision: 1,
    calls: [],
    unbuilt: [],
    gates: {},
    failures: {},
    answers,
    hold(command) {
      let release;
      const promise = new Promise((resolve) => { release = resolve; });
      backEnd.gates[command] = { promise, release };
    },
    release(command) {
      const gate = backEnd.gates[command];
      delete backEnd.gates[command];
      gate?.release();
    },
    update(patch) {
      backEnd.status = { ...backEnd.status, ...patch };
      backEnd.revision += 1;
    },
    sent: (command) => backEnd.calls.filter(([name]) => name === command).map(([, args]) => args),
  };
  const standard = {
    get_status: () => ({ statusRevision: backEnd.revision, ...backEnd.status }),
    get_settings: () => backEnd.settings,
    get_history: () => [],
    get_catalog_status: () => ({}),
    get_saved_jobs: () => [],
    get_pending_downloads: () => [],
    get_restart_status: () => ({}),
    get_schedule: () => ({ preferences: { enabled: false } }),
    get_companion_status: () => ({ status: 'not-installed' }),
    cancel_operation: () => true,
    last_scan_summary: () => null,
    download_library: () => ({ checkedAt: 1_781_000_000, entries: [], issues: [], totalBytes: 0, maxBytes: 21_474_836_480, truncated: false }),
    msi_download_library: () => [],
    save_last_scan: () => ({}),
    catalog_resolution_state: () => ({ total: 0, completed: 0, pending: 0, failed: 0, candidates: [] }),
    network_diagnostics: () => ({
      checkedAt: 1_781_000_000, summary: 'One network adapter is connected.', internetReachability: 'notTested',
      dnsResolution: 'notTested',
      routing: { status: 'observed', ipv4DefaultRouteCount: 1, ipv6DefaultRouteCount: 0, matchedUpAdapterCount: 1, detail: '' },
      adapters: [{
        name: 'Ethernet', kind: 'ethernet', linkState: 'up', ipv4AddressCount: 1, ipv6AddressCount: 1, ipv4LinkLocal: false,
        ipv6LinkLocal: true, tentativeOrDuplicateAddressCount: 0, gatewayCount: 1, dnsServerCount: 2, findings: [],
      }],
    }),
    audio_diagnostics: () => ({
      checkedAt: 1_781_000_000, summary: 'One audio endpoint.', defaults: [], findings: [], limitations: [],
      endpoints: [{
        name: 'Speakers', flow: 'render', state: 'active', defaultRoles: ['console'], muted: false, volumePercent: 64,
        findings: [{ code: 'a', severity: 'info', title: 'Endpoint available', detail: 'No sound was tested.' }], limitations: [],
      }],
    }),
    display_diagnostics: () => ({
      checkedAt: 1_781_000_000, summary: 'One display.', findings: [], limitations: [],
      displays: [{
        name: 'Velmora 27Q', targetAvailable: true, width: 2560, height: 1440, refreshHz: 60, hdrSupported: false,
        hdrEnabled: null, hdrActive: null, advancedColorEnabled: null, colorEvidence: '', findings: [], limitations: [],
      }],
    }),
    set_ignored: ({ deviceId, ignored }) => {
      const others = backEnd.settings.ignoredDevices.filter((id) => id !== deviceId);
      backEnd.settings = { ...backEnd.settings, ignoredDevices: ignored ? [...others, deviceId] : others };
      return backEnd.settings;
    },
  };
  window.backEnd = backEnd;
  window.__QUILLET_HOST__ = true;
  window.__QUILLET_COMMANDS__ = Object.freeze([...commands]);
  // The page reaches the shell through its web channel, so the fake offers the same "bridge"
  // object: invoke(id, command, argumentsJson) answers later through the answered signal.
  const slots = { answered: [], pushed: [] };
  const signal = (name) => ({ connect: (slot) => slots[name].push(slot) });
  const answered = (...values) => slots.answered.forEach((slot) => slot(...values));
  // An event the window pushes to the page, as the shell sends it: its name and its JSON payload.
  backEnd.push = (name, payload) => slots.pushed.forEach((slot) => slot(name, JSON.stringify(payload)));
  const bridge = {
    answered: signal('answered'),
    pushed: signal('pushed'),
    invoke(id, command, argumentsJson) {
      const args = JSON.parse(argumentsJson);
      backEnd.calls.push([command, args]);
      (async () => {
        if (!command.startsWith('plugin:') && !commands.includes(command)) {
          backEnd.unbuilt.push(command);
          answered(id, false, `The command ${command} is not available in this build of Quillet Driver.`, 'unavailable');
          return;
        }
        await backEnd.gates[command]?.promise;
        if (command in backEnd.failures) {
          // A failure is its text, or { text, kind } when a test needs a kind other than invalid.
          const failure = backEnd.failures[command];
          answered(id, false, failure?.text ?? failure, failure?.kind ?? 'invalid');
          return;
        }
        const answer = command in backEnd.answers ? backEnd.answers[command] : standard[command]?.(args);
        answered(id, true, JSON.stringify(answer ?? null));
      })();
    },
  };
  window.qt = { webChannelTransport: {} };
  window.QWebChannel = function QWebChannel(transport, ready) {
    ready({ objects: { bridge } });
  };
}

// Fixtures: a PC with `count` devices whose classes, versions and problems vary like a real one.
const CLASSES = ['Display', 'Net', 'MEDIA', 'Bluetooth', 'System', 'USB', 'HIDClass', 'DiskDrive', 'Camera'];
const VENDORS = ['Intel', 'Realtek', 'NVIDIA', 'AMD', 'Microsoft', 'Logitech'];
export const SCANNED_AT = 1_781_000_000;

export function devices(count) {
  return Array.from({ length: count }, (_, index) => {
    const deviceClass = CLASSES[index % CLASSES.length];
    const vendor = VENDORS[index % VENDORS.length];
    const id = `PCI\\VEN_${(0x1000 + index).toString(16).toUpperCase()}&DEV_${index}\\${index}`;
    return {
      id,
      name: `${vendor} ${deviceClass} device ${index + 1}`,
      class: deviceClass,
      manufacturer: vendor,
      hardwareIds: [`PCI\\VEN_${(0x1000 + index).toString(16).toUpperCase()}&DEV_${(0xa000 + index).toString(16).toUpperCase()}`],
      driverVersion: index % 17 === 16 ? null : `${10 + (index % 9)}.${index % 4}.${index}.1`,
      driverDate: '2025-11-03T00:00:00Z',
      provider: index % 5 === 0 ? null : vendor,
      inf: `oem${index}.inf`,
      signed: index % 11 === 10 ? null : true,
      present: index % 23 !== 22,
      problemCode: index % 29 === 28 ? 28 : 0,
    };
  });
}

export function inventory(deviceList) {
  return {
    machine: { manufacturer: 'Contoso', model: 'Workstation 7', architecture: 'AMD64' },
    devices: deviceList,
    scannedAt: SCANNED_AT,
  };
}

export function offer(id, deviceIds, { source = 'windows-update', driverClass = 'Net', ...rest } = {}) {
  return {
    id, title: `${id} driver update`, provider: 'Intel', version: '23.1.0.4', sizeBytes: 12_582_912, deviceIds,
    hardwareId: null, driverClass, source, canDownload: true, canInstall: source === 'windows-update', ignored: false, note: null,
    ...rest,
  };
}

export const freshFor = (seconds) => ({ state: 'fresh', expiresAt: Math.floor(Date.now() / 1000) + seconds });

export function emptyStatus() {
  return {
    scanCoverage: null, scanProgress: null, inventory: null, search: null, operation: null, lastError: null, stagedIds: [],
    rebootRequired: false, restartStatus: { state: 'notRequired', installerBusy: false }, restartRequested: false,
    updateFreshness: null, providerOffers: [],
  };
}
