// What a package's installer declares about a secondary package it depends on, judged before it
// is shown: the back end only reads these declarations, so anything that claims more than that
// (an installable manifest, a satisfied copy, evaluated hardware checks) is not believed.

// Lists are cut to these lengths; the findings open a page at a time.
export const MAX_DECLARED_FILES = 64;
export const MAX_SUPPORT_CHECKS = 64;
export const MAX_DOCUMENTS = 16;
export const FINDINGS_PAGE = 25;

export function declarationsFailed(metadata) {
  const installer = metadata.installerMetadata;
  if (metadata.installerMetadataError || installer?.manifestError) return true;
  const manifest = installer?.manifest;
  if (manifest == null) return false;
  const ppc = manifest.ppc;
  if (ppc == null) return true;
  return manifest.canInstall !== false || manifest.copyInfSatisfied !== false || manifest.conditionEvaluationComplete !== false ||
    ppc.copyInfSatisfied !== false || ppc.matchingHardwareDecision !== 'notEvaluated' ||
    (ppc.supportChecks ?? []).some((check) => check.evaluated !== false);
}

// The secondary catalog entries that were confirmed members of their catalog and authorise nothing.
export function confirmedEvidence(installer) {
  const evidence = installer?.secondaryCatalogEvidence;
  const entries = Array.isArray(evidence) ? evidence : evidence != null ? [evidence] : [];
  return entries.filter((entry) => entry.catalogMembershipVerified === true && entry.canInstall === false);
}

export const presentFiles = (ppc) => (ppc.declaredFiles ?? []).filter((file) => file.archivePresent === true).length;

// The setup references of the secondary package, each declared or not.
export function setupReferences(ppc) {
  const text = (value) => typeof value === 'string' && value !== '';
  return [
    ['declarations.sourceInf', text(ppc.sourceInfPath), ppc.sourceInfPath],
    ['declarations.installInf', text(ppc.installInfName), ppc.installInfName],
    ['declarations.displaySource', ppc.displaySourcePresent === true, null],
    ['declarations.relocation', ppc.relocationDeclared === true, null],
  ];
}
