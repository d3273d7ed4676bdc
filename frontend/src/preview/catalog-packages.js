// Answers of the catalog package commands in the web preview: a review of the chosen sample
// candidates and their verification results. The entries without a reported version stand for
// packages the catalog could not describe, so that the preview shows an excluded package and,
// when only such entries are chosen, the failure of the check.
import { describeCandidate, packageCandidates } from '../shared/catalog/catalog-packages.js';

const SAMPLE_REVIEW_SECONDS = 15 * 60;
const SAMPLE_UNDESCRIBED = 'Sample: the catalog did not report this package’s metadata.';
const SAMPLE_DIGEST = (seed) => seed.repeat(64 / seed.length);

const samples = new Map();

function sampleReview(selections, rows) {
  const chosen = selections.map((selection) => rows.get(selection.updateId.toLowerCase())).filter(Boolean);
  const packages = chosen.filter((row) => row.version !== null);
  if (packages.length === 0) throw new Error(SAMPLE_UNDESCRIBED);
  const review = {
    id: `sample-review-${Date.now()}`,
    expiresAt: Math.floor(Date.now() / 1000) + SAMPLE_REVIEW_SECONDS,
    totalBytes: packages.reduce((sum, row) => sum + row.bytes, 0),
    packages: packages.map((row, index) => ({
      updateId: row.updateId, title: row.title, version: row.version, bytes: row.bytes, deviceNames: row.deviceNames,
      sha256: SAMPLE_DIGEST(['a7', 'b8', 'c9', 'd0'][index % 4]),
    })),
    skipped: chosen.filter((row) => row.version === null).map((row) => ({ title: row.title, message: SAMPLE_UNDESCRIBED })),
  };
  samples.set(review.id, review);
  return review;
}

// Every other package of a sample download, the first among them, asks for the security review.
function sampleResults(reviewId) {
  const review = samples.get(reviewId);
  if (review === undefined) throw new Error('This catalog download review is unavailable');
  samples.delete(reviewId);
  return {
    cancelled: false,
    packages: review.packages.map((item, index) => ({
      updateId: item.updateId, title: item.title, status: 'metadataVerified', fileName: `C:\\ProgramData\\Quillet\\catalog\\${item.updateId}.cab`,
      message: 'Sample result. The web preview downloaded nothing.', publisher: 'Microsoft Windows Hardware Compatibility Publisher',
      dmaRemappingReviewRequired: index % 2 === 0,
      devices: item.deviceNames.map((name) => ({ name, installedVersion: item.version, packageVersion: item.version, missing: false, replacement: false })),
      payloadVerification: { status: 'verified', fileCount: 12, message: 'Sample: every file of the package matched its signed catalog.' },
    })),
  };
}

export function samplePackageAnswer(command, args, catalogState, devices) {
  const rows = new Map(packageCandidates(catalogState).map((candidate) => {
    const described = describeCandidate(candidate, devices);
    return [candidate.id, { ...candidate, deviceNames: described.names }];
  }));
  if (command === 'prepare_catalog_packages') return sampleReview(args.selections, rows);
  if (command === 'execute_catalog_packages') return sampleResults(args.reviewId);
  return null;
}
