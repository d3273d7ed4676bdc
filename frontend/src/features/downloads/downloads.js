// Rules of the Downloads page: the vendor package library with its reviewed removals, and the
// archive libraries of the sources that keep their own, with the LAN installation review of their
// archives. The back end decides again on every removal and installation; these rules only keep the
// page from offering a press that it knows the back end will refuse, since a refused confirmation
// uses the review up.

import { failureKind } from '../../host.js';
import {
  LAN_INSTALL_KEY_PREFIXES, LIBRARY_FILES_CHECK, OFFER_KEY_WORDS, SOURCE_COMMANDS,
} from '../../shared/generated/sources.js';

export const LIBRARY_COMMANDS = [
  'download_library', 'verify_downloaded_package', 'prepare_package_removal', 'remove_downloaded_package',
];
// The window's words for a source's own archive library, and the boards the source serves, by
// their makers as the back end's board test names them. The commands come from the source tables.
const ARCHIVE_LIBRARY_WORDS = {
  'msi-realtek-official': {
    title: 'MSI motherboard downloads',
    empty: 'No MSI driver archives downloaded yet.',
    refreshFailed: 'MSI downloads could not be refreshed.',
    boardMakers: ['Micro-Star International Co., Ltd.', 'Micro-Star International Co., Ltd'],
  },
};

// A source's archive library as its panel works it: the library's commands from its `library`
// group (`list`, `prepareRemoval`, `remove`) and, where the tables give the source a `lanInstall`
// group and a LAN installation prefix, the installation review of its LAN archives.
function archiveLibrary(source) {
  const { library, lanInstall } = SOURCE_COMMANDS[source];
  const lanKeyPrefix = lanInstall !== undefined ? (LAN_INSTALL_KEY_PREFIXES[source] ?? null) : null;
  return {
    source,
    ...ARCHIVE_LIBRARY_WORDS[source],
    library,
    libraryCommands: Object.values(library),
    lanInstall: lanKeyPrefix !== null ? lanInstall : null,
    installCommands: lanKeyPrefix !== null ? Object.values(lanInstall) : [],
    lanKeyPrefix,
  };
}

// Every source with an archive library of its own that the window has words for, in the tables'
// order; each has its own panel.
export const ARCHIVE_LIBRARIES = Object.keys(SOURCE_COMMANDS)
  .filter((source) => SOURCE_COMMANDS[source].library !== undefined && Object.hasOwn(ARCHIVE_LIBRARY_WORDS, source))
  .map(archiveLibrary);

// A source applies to this PC when the scan named a board that it serves; on any other PC, or
// before a scan has named the board, its panel shows only what it already holds and says nothing
// of an empty library.
export const archivesApply = (archives, inventory) => archives.boardMakers.includes(inventory?.machine?.baseboardManufacturer);

const offerKeyWord = (entry) => OFFER_KEY_WORDS.find(([prefix]) => String(entry.offerId ?? '').startsWith(prefix));

// The maker that an entry's offer key names; the publisher's own name otherwise.
export function vendorWord(entry) {
  const found = offerKeyWord(entry);
  return found ? found[1] : (entry.publisher?.name || '');
}

// Only the packages of the source that brings the driver files check (NVIDIA's) have it.
export const DRIVER_FILES_COMMAND = LIBRARY_FILES_CHECK?.command;
const hasFilesCheck = (entry) => LIBRARY_FILES_CHECK !== null && offerKeyWord(entry)?.[2] === LIBRARY_FILES_CHECK.source;

// True while a review's clock lies inside its window: at or after its creation, before its expiry.
export function inWindow(review, clock) {
  return Number.isFinite(review?.createdAt) && Number.isFinite(review?.expiresAt) &&
    clock >= review.createdAt && clock < review.expiresAt;
}

export function canRemovePackage(review, { clock, confirmed, working }) {
  return !working && confirmed === true && typeof review?.id === 'string' && review.id !== '' &&
    typeof review.packageId === 'string' && review.packageId !== '' && inWindow(review, clock);
}

// The deeper check reads the profile that the first check found for this exact file.
export function offersDriverFiles(entry, verification) {
  if (entry.canVerify !== true || !hasFilesCheck(entry) || !verification) return false;
  if (verification.packageId !== entry.id || verification.sha256 !== entry.sha256) return false;
  const profiles = verification.metadata?.installProfiles ?? [];
  return profiles.some((profile) => profile.packageSha256 === entry.sha256 &&
    Array.isArray(profile.requiredArchivePaths) && profile.requiredArchivePaths.length > 0);
}

// The verified files of a profile: every file checked against its catalog, for this exact
// profile, and the temporary copies removed.
export function binaryFilesVerified(verification, profileSha256) {
  const payload = verification?.payload;
  return payload != null && payload.temporaryFilesRemoved === true && Array.isArray(payload.files) &&
    payload.files.length > 0 && payload.files.every((file) => file.catalogMembershipVerified === true) &&
    typeof profileSha256 === 'string' && payload.profileSha256 === profileSha256;
}

const BLOCKER_CATEGORIES = [
  [['externalDependencyUnresolved'], 'An additional driver package or Windows dependency still needs verification.'],
  [['softwareExecutionUnreviewed', 'activeRegistryEffect', 'serviceRecoveryUnreviewed', 'serviceStartsDuringInstall'],
    'The driver declares software, service or recovery actions that need further review.'],
  [['binaryTrustPending'], 'Required binary files still need individual catalog and trust checks.'],
  [['nativeValidationPending'], 'System changes, recovery and behavior on the target PC still need validation.'],
  [['unreviewedRevision'], 'This exact package and driver selection has no reviewed revision profile.'],
  [['unreviewedDirective', 'unsupportedAssociatedSection', 'registryFlagsUnreviewed', 'userHiveEffect',
    'registrySecurityUnreviewed', 'fileSecurityUnreviewed', 'serviceFlagsUnreviewed', 'copyFlagsUnreviewed'],
  'Some declared system effects are outside the verified interpretation.'],
];
const OTHER_BLOCKER = 'Some driver instructions are missing, ambiguous or not yet supported.';

export function blockerCategory(code) {
  return BLOCKER_CATEGORIES.find(([codes]) => codes.includes(code))?.[1] ?? OTHER_BLOCKER;
}

// The blockers still open for a profile, and their distinct categories in order of first
// occurrence; a later file check settles the binary trust blockers of its own profile only.
export function openBlockers(profile, verification) {
  const verified = binaryFilesVerified(verification, profile.profileSha256);
  const blockers = (profile.blockers ?? []).filter((blocker) => !(verified && blocker.code === 'binaryTrustPending'));
  return { verified, blockers, categories: [...new Set(blockers.map((blocker) => blockerCategory(blocker.code)))] };
}

export const isInfPath = (entry) => entry.directory !== true && /\.inf$/i.test(String(entry.path ?? ''));

// A LAN archive of the library's source whose receipt still matches; only these may be reviewed for
// installation, and only in a library whose source has that review.
export const isLanEntry = (entry, archives) => archives.lanKeyPrefix !== null && entry.integrityVerified === true &&
  String(entry.receipt?.offerId ?? '').startsWith(archives.lanKeyPrefix);

// Exactly as long as the back end keeps an installation review.
export const LAN_INSTALL_REVIEW_SECONDS = 600;

export function installReviewInTime(review, clock) {
  return Number.isInteger(review?.createdAt) && Number.isInteger(review?.expiresAt) &&
    review.expiresAt - review.createdAt === LAN_INSTALL_REVIEW_SECONDS && inWindow(review, clock);
}

export const canInstallReview = (review, clock) => review?.canInstall === true &&
  (review.blockers ?? []).length === 0 && installReviewInTime(review, clock);

export const resultNeedsVerification = (result) => result?.status === 'uncertain' || result?.status === 'verificationRequired';

// A failure the back end answered (or one that arrives as text) is shown as it is; anything else gets the panel's fixed text.
export const failureShown = (failure, fixed) =>
  (typeof failure === 'string' || failureKind(failure) !== null ? String(failure) : fixed);

export const INSTALL_REVIEW_FAILED = 'The installation review could not be refreshed.';
export const INSTALL_RESULT_UNAVAILABLE = 'The installation result is unavailable. Refresh Activity before starting another review.';

// A readiness report is a read-only observation: shown only when it claims nothing that an
// observation cannot establish, and only with as many checks as one report may hold.
export const MAX_READINESS_CHECKS = 64;
const CHECK_CATEGORIES = ['observation', 'preparation', 'validation'];
const textOrAbsent = (value) => value == null || typeof value === 'string';

export function readinessConsistent(report) {
  if (report?.schema !== 1) return false;
  if (report.canInstall !== false || report.canRestore !== false || report.mutationAuthorized !== false) return false;
  const { app, backup, native } = report;
  if (app == null || backup == null || backup.exportPerformed !== false || backup.verifiedBackupAvailable !== false) return false;
  if (![backup.currentInf, backup.currentVersion, backup.currentProvider, report.devicePrestateSha256].every(textOrAbsent)) return false;
  if (typeof report.profileSha256 !== 'string' || typeof report.packageSha256 !== 'string') return false;
  const checks = report.checks;
  if (!Array.isArray(checks) || checks.length < 1 || checks.length > MAX_READINESS_CHECKS) return false;
  if (!checks.every((check) => typeof check?.code === 'string' && textOrAbsent(check.details) &&
    CHECK_CATEGORIES.includes(check.category))) return false;
  return native == null || (native.mutationAuthorized === false && native.restore != null && native.restore.creationTested === false);
}

// The latest time a timestamp may name: the last second of the year 9999.
export const MAX_TIMESTAMP = 253_402_300_799;
export const validTimestamp = (value) => Number.isInteger(value) && value >= 1 && value <= MAX_TIMESTAMP;

export function observationTime(report, clock) {
  if (!validTimestamp(report.checkedAt) || !validTimestamp(report.expiresAt) || clock < report.checkedAt) return 'unknown';
  return clock < report.expiresAt ? 'current' : 'expired';
}

export function checkGroups(checks) {
  return CHECK_CATEGORIES.map((category) => [category, checks.filter((check) => check.category === category)])
    .filter(([, members]) => members.length > 0);
}

export const CHECK_LABELS = {
  currentInventory: 'Current hardware inventory',
  targetPresent: 'Selected GPU is connected',
  targetHealthy: 'Windows device problem status',
  profileDeviceBinding: 'Review matches current device state',
  nativeDriverBinding: 'Windows driver matches this device',
  displayCensus: 'Connected and disconnected displays counted',
  sharedDisplayConsumers: 'Other devices sharing the display driver',
  appPublisher: 'App publisher signature',
  protectedAppLocation: 'App in a protected location',
  windowsUpdateRestart: 'Windows Update restart and installer state',
  systemRestartMarkers: 'Windows pending restart indicators',
  protectedMsiHistory: 'Unresolved motherboard driver operations',
  protectedRecoveryHistory: 'Unresolved recovery operations',
  currentOemInfBackup: 'Export and verify the current driver backup',
  currentSettingsSnapshot: 'Preserve current driver settings',
  restorePointPolicy: 'Windows restore point policy',
  newRestorePoint: 'Create and verify a new restore point',
  reviewedPackageMetadata: 'Exact package metadata reviewed',
  packageDependencyClosure: 'All installation dependencies resolved',
  packageBinaryMembership: 'Required file catalog membership',
  declaredPackageEffects: 'Declared system changes reviewed',
  signedInstallationLab: 'Signed installation tested on Windows',
  signedRecoveryLab: 'Signed recovery tested on Windows',
  restartReconciliationLab: 'Restart and interrupted-operation recovery tested',
};
export const checkLabel = (code) => (Object.hasOwn(CHECK_LABELS, code) ? CHECK_LABELS[code] : 'Additional check');

const CHECK_STATUSES = {
  satisfied: 'Satisfied at check', required: 'Required', unmet: 'Needs attention', notValidated: 'Not validated',
};
export const checkStatus = (status) => (Object.hasOwn(CHECK_STATUSES, status) ? CHECK_STATUSES[status] : 'Not confirmed');

const RESTORE_POLICIES = {
  notBlockedByObservedPolicy: 'No policy block observed',
  frequencyBlocked: 'Creation interval currently blocks a new point',
  disabled: 'System protection is disabled',
};
export const restorePolicy = (state) => (Object.hasOwn(RESTORE_POLICIES, state) ? RESTORE_POLICIES[state] : 'Policy could not be confirmed');

// Long record lists of a verification are built only once opened, this many at a time.
export const RECORD_PAGE = 50;
export const firstPage = (total, size = RECORD_PAGE) => Math.min(total, size);
export const nextPage = (shown, total, size = RECORD_PAGE) => Math.min(total, shown + size);

// Where a required file goes, as the INF names it: %dirid%\subdirectory\name.
export function destination(file) {
  const subdir = file.destinationSubdir ? `${file.destinationSubdir}\\` : '';
  return `%${file.destinationDirid}%\\${subdir}${file.destinationName}`;
}

export const copyFlags = (file) => (file.copyFlagsVerified === true && Number.isInteger(file.copyFlags)
  ? `0x${file.copyFlags.toString(16)}` : null);

export const sectionLine = (record) => (record.line != null ? `${record.section}:${record.line}` : String(record.section ?? ''));
