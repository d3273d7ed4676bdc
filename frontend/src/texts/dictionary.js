import { appTexts } from './entries/app.js';
import { catalogDiscoveryTexts } from './entries/catalog.js';
import { chipsetTexts } from './entries/chipset.js';
import { commonTexts } from './entries/common.js';
import {
  downloadLibraryTexts, libraryMessageTexts, msiLibraryTexts, packageVerificationTexts, readinessTexts,
  repairCheckTexts, vendorReviewTexts, verificationRecordTexts,
} from './entries/downloads.js';
import { msiTexts } from './entries/msi.js';
import { msiiTexts } from './entries/msii.js';
import { diagnosticsTexts, notBuiltTexts, recoveryTexts, scanOutcomeTexts } from './entries/pages.js';
import { planTexts } from './entries/plans.js';
import { restorePointTexts } from './entries/restore-point.js';
import {
  coverageTexts, deviceTexts, scanLiveTexts, scanTexts, scanTimeTexts, screenWordingTexts, updateTexts,
} from './entries/screens.js';
import { shellTexts } from './entries/shell.js';
import { themeTexts } from './entries/theme.js';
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
  diagnosticsTexts,
  recoveryTexts,
  planTexts,
  downloadLibraryTexts,
  packageVerificationTexts,
  readinessTexts,
  verificationRecordTexts,
  msiLibraryTexts,
  libraryMessageTexts,
  vendorReviewTexts,
  repairCheckTexts,
  catalogDiscoveryTexts,
];

export const dictionary = createDictionary(TEXT_FAMILIES);
