// Keeps the front-end's features apart: each folder under frontend/src/features/ holds one
// feature's screen, state and commands, and imports only its own files and the shared modules
// (everything outside features/), never another feature's. A piece two features need belongs to
// the shared modules. The shared modules in turn name no feature, except the composition that
// puts the features together: the controller and the shell (frontend/src/app, frontend/src/shell),
// the entry module and the web preview.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";

const root = join(import.meta.dirname, "..");
const src = join(root, "frontend", "src");
const features = join(src, "features");
const COMPOSITION = ["app", "shell", "main.jsx", "preview.js", "preview"];
const MODULE = /\.(js|jsx|mjs)$/;
// Static imports and re-exports, side-effect imports and dynamic imports.
const SPECIFIERS = /(?:\bfrom\s*|\bimport\s*\(?\s*)(["'])([^"'\n]+)\1/g;

function walk(folder, visit) {
  for (const name of readdirSync(folder).sort()) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, visit);
    else if (MODULE.test(name)) visit(path);
  }
}

// The feature a path belongs to, or null for a shared module.
function featureOf(path) {
  const inside = relative(features, path);
  if (inside.startsWith("..") || inside === "") return null;
  return inside.split(sep)[0];
}

const isComposition = (path) => COMPOSITION.includes(relative(src, path).split(sep)[0]);

const problems = [];
walk(src, (path) => {
  const own = featureOf(path);
  const text = readFileSync(path, "utf8");
  for (const [, , specifier] of text.matchAll(SPECIFIERS)) {
    if (!specifier.startsWith(".")) continue;
    const target = resolve(dirname(path), specifier);
    const named = featureOf(target);
    if (named === null || named === own) continue;
    const where = relative(root, path);
    if (own !== null) problems.push(`${where}: the feature ${own} imports ${specifier} of the feature ${named}`);
    else if (!isComposition(path)) problems.push(`${where}: the shared module imports ${specifier} of the feature ${named}`);
  }
});

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  console.error(`check_feature_imports: ${problems.length} import(s) cross a feature's boundary`);
  process.exit(1);
}
