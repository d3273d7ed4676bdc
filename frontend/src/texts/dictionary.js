import { activityBackendTexts, activityScreenTexts } from './entries/activity.js';
import { appTexts } from './entries/app.js';
import { catalogDiscoveryTexts } from './entries/catalog.js';
import { chipsetTexts } from './entries/chipset.js';
import { commonTexts } from './entries/common.js';
import { catalogPackageTexts, compatibilityReviewTexts } from './entries/compat.js';
import {
  downloadLibraryTexts, libraryMessageTexts, msiLibraryTexts, packageVerificationTexts, readinessTexts,
  repairCheckTexts, vendorReviewTexts, verificationRecordTexts,
} from './entries/downloads.js';
import { savedJobTexts } from './entries/jobs.js';
import { msiTexts } from './entries/msi.js';
import { msiiTexts } from './entries/msii.js';
import { diagnosticsBackendTexts, diagnosticsScreenTexts } from './entries/diagnostics.js';
import { notBuiltTexts, recoveryTexts, scanOutcomeTexts } from './entries/pages.js';
import { offlineBackendTexts, offlineTexts } from './entries/offline.js';
import { planTexts } from './entries/plans.js';
import { restorePointTexts } from './entries/restore-point.js';
import { declarationTexts, reviewTexts, sampleReviewTexts } from './entries/review.js';
import { restorePointMessageTexts } from './entries/restore-point-messages.js';
import {
  coverageTexts, deviceTexts, scanLiveTexts, scanTexts, scanTimeTexts, screenWordingTexts, updateTexts,
} from './entries/screens.js';
import { recoveryScreenTexts } from './entries/recovery.js';
import { restartTexts } from './entries/restart.js';
import { settingsTexts } from './entries/settings.js';
import { shellTexts } from './entries/shell.js';
import { themeTexts } from './entries/theme.js';
import { unifiedDownloadTexts, unifiedResultsTexts } from './entries/unified.js';
import { updaterTexts } from './entries/updater.js';
import { activityKindTexts, backendReportTexts, sourceLabelTexts, stateLabelTexts } from './entries/labels.js';
import { createDictionary } from './translate.js';

// The order decides which entry translates a wording that several entries share.
export const TEXT_FAMILIES = [
  shellTexts,
  themeTexts,
  commonTexts,
  appTexts,
  screenWordingTexts,
  scanTexts,
  scanTimeTexts,
  scanLiveTexts,
  coverageTexts,
  deviceTexts,
  updateTexts,
  chipsetTexts,
  msiTexts,
  msiiTexts,
  restorePointTexts,
  notBuiltTexts,
  scanOutcomeTexts,
  diagnosticsScreenTexts,
  diagnosticsBackendTexts,
  recoveryTexts,
  planTexts,
  reviewTexts,
  sampleReviewTexts,
  declarationTexts,
  activityScreenTexts,
  activityBackendTexts,
  settingsTexts,
  restartTexts,
  recoveryScreenTexts,
  savedJobTexts,
  offlineTexts,
  offlineBackendTexts,
  restorePointMessageTexts,
  updaterTexts,
  downloadLibraryTexts,
  packageVerificationTexts,
  readinessTexts,
  verificationRecordTexts,
  msiLibraryTexts,
  libraryMessageTexts,
  vendorReviewTexts,
  repairCheckTexts,
  catalogDiscoveryTexts,
  compatibilityReviewTexts,
  catalogPackageTexts,
  unifiedResultsTexts,
  unifiedDownloadTexts,
  sourceLabelTexts,
  activityKindTexts,
  stateLabelTexts,
  backendReportTexts,
];

export const dictionary = createDictionary(TEXT_FAMILIES);
