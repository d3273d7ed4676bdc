// Generated from the driver source registrations (src/app/source_registrations.cpp); do not edit.
// The C++ test FrontEndSourceTables.* fails when this file differs from what the registrations
// produce; write it again with
//   QUILLET_RECORD_SOURCE_TABLES=1 build/dev/tests/app/console_tests --gtest_filter='FrontEndSourceTables.*'

// The sources whose offers the page reviews and downloads through the source's own two commands:
// `confirm` when the download takes an explicit confirmation in place of a licence acceptance,
// `batched` when one review holds several of the source's offers, `ask` when the user confirms each
// of its downloads, even in a sequence that runs other reviews by themselves.
export const SOURCE_REVIEWS = {
  'nvidia-official': { prepare: 'prepare_vendor_download', execute: 'execute_vendor_download', confirm: false, batched: false, ask: false },
  'amd-chipset-official': { prepare: 'prepare_chipset_download', execute: 'execute_chipset_download', confirm: false, batched: true, ask: false },
  'msi-realtek-official': { prepare: 'prepare_msi_download', execute: 'execute_msi_download', confirm: true, batched: false, ask: true },
  'amd-graphics-official': { prepare: 'prepare_graphics_download', execute: 'execute_graphics_download', confirm: false, batched: false, ask: false },
  'intel-official': { prepare: 'prepare_intel_download', execute: 'execute_intel_download', confirm: true, batched: false, ask: false },
};

// The commands of the sources' own beyond their reviewed downloads, by the page's word for each
// group it offers together and for each command in it.
export const SOURCE_COMMANDS = {
  'msi-realtek-official': {
    library: { list: 'msi_download_library', prepareRemoval: 'prepare_msi_removal', remove: 'remove_msi_download' },
    lanInstall: { prepare: 'prepare_msi_install', execute: 'execute_msi_install' },
  },
  'oem-deployment': {
    packs: { list: 'get_pending_downloads', stage: 'stage_provider_pack', discard: 'discard_download', discardAll: 'discard_all_downloads' },
  },
};

// The page's names of the sources in its lists.
export const REGISTERED_SOURCE_LABELS = {
  'nvidia-official': 'NVIDIA official',
  'amd-chipset-official': 'AMD chipset official',
  'msi-realtek-official': 'MSI official',
  'amd-graphics-official': 'AMD graphics official',
  'intel-official': 'Intel official',
};

// The maker that an offer key's prefix names, by the word its packages are registered under,
// and the source that registers its packages.
export const OFFER_KEY_WORDS = [
  ['vendor:nvidia:', 'NVIDIA', 'nvidia-official'],
  ['vendor:amd-graphics:', 'AMD', 'amd-chipset-official'],
  ['vendor:amd-chipset:', 'AMD', 'amd-chipset-official'],
  ['vendor:intel:', 'Intel', 'intel-official'],
  ['vendor:intel-ethernet:', 'Intel', 'intel-official'],
];

// The update-key prefix of the archives whose LAN installation the page reviews, by the source
// that offers them.
export const LAN_INSTALL_KEY_PREFIXES = {
  'msi-realtek-official': 'msi-realtek:lan:',
};

// The source whose library packages have their driver files checked, and the command that checks them.
export const LIBRARY_FILES_CHECK = { source: 'nvidia-official', command: 'verify_nvidia_driver_files' };
