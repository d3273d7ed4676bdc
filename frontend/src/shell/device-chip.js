// The top bar's device chip: the machine's model and a readable architecture name.

const ARCHITECTURE_NAMES = { amd64: 'x64', x64: 'x64', arm64: 'Arm64' };

export function deviceModel(inventory) {
  const model = inventory?.machine?.model;
  return model ? { text: model } : { wording: 'This PC' };
}

export function architectureName(inventory) {
  const architecture = inventory?.machine?.architecture;
  if (!architecture) return { wording: 'Windows' };
  return { text: ARCHITECTURE_NAMES[architecture.toLowerCase()] ?? architecture };
}
