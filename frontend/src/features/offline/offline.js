// The Offline page's rules: what a kit review's selection may hold and until when, and when an
// inspected kit may be staged.

export const MAX_KIT_PACKAGES = 20;
export const MAX_KIT_BYTES = 4_294_967_296;
// An inspection speaks for the kit's files only this long after it checked them.
export const INSPECTION_SECONDS = 600;

export const STEPS = ['request', 'prepare', 'verify'];

export const reviewExpiry = (review) => Math.min(review.expiresAt, review.catalogExpiresAt);

export function kitSelection(review, ids, now) {
  const wanted = new Set(ids);
  const selected = review.candidates.filter((candidate) => wanted.has(candidate.packageId));
  const size = selected.reduce((sum, candidate) => sum + (Number.isFinite(candidate.sizeBytes) ? candidate.sizeBytes : 0), 0);
  const expired = now < review.createdAt || now >= reviewExpiry(review);
  const mismatch = selected.length !== ids.length;
  const tooLarge = selected.length > MAX_KIT_PACKAGES || size > MAX_KIT_BYTES;
  return { selected, size, expired, mismatch, tooLarge, consentAllowed: ids.length > 0 && !mismatch && !tooLarge };
}

// A package checkbox adds at the end or takes out; the order of choosing is kept.
export const toggled = (ids, id) => (ids.includes(id) ? ids.filter((each) => each !== id) : [...ids, id]);

export function inspectionExpired(report, now) {
  return now >= report.catalogExpiresAt || now < report.checkedAt || now >= report.checkedAt + INSPECTION_SECONDS;
}

export function canStage(inspection, { desktop, busy, now }) {
  const report = inspection?.report;
  return desktop && !busy && report != null && !inspectionExpired(report, now) && report.status === 'verified-inert' &&
    Array.isArray(report.packages) && report.packages.length > 0;
}
