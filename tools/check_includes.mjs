// Keeps the layering that the libraries declare: every folder under src/ with a CMakeLists.txt is
// one library named after its path (model/scan is quillet_model_scan), builds only files from its
// own folder, and includes only its own headers and those of the libraries it depends on, directly
// or through them, and no library reaches itself again through its dependencies. The linker alone
// would miss an upward include of a header-only declaration.
// A folder may also build a smaller library named after it with a suffix (platform_memory), so
// that a low layer can use a few of its files without all of it; a header then belongs to the
// library that builds its implementation.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

const root = join(import.meta.dirname, "..");
const src = join(root, "src");
const problems = [];

// What src/vendors/CMakeLists.txt lists as QUILLET_SOURCE_LIBRARIES: every folder of src/vendors
// but the shared frame that has a CMakeLists.txt, one driver source each.
function sourceLibraries() {
  const vendors = join(src, "vendors");
  return readdirSync(vendors)
    .filter((name) => name !== "common" && existsSync(join(vendors, name, "CMakeLists.txt")))
    .map((name) => `vendors_${name}`);
}

function walk(folder, visit) {
  for (const name of readdirSync(folder).sort()) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, visit);
    else visit(path);
  }
}

// A CMake call's arguments, with comments and line breaks removed.
function calls(text, command) {
  const found = [];
  const uncommented = text.replace(/#[^\n]*/g, "");
  const pattern = new RegExp(`\\b${command}\\s*\\(([^)]*)\\)`, "g");
  for (const match of uncommented.matchAll(pattern)) found.push(match[1].trim().split(/\s+/));
  return found;
}

const areaOfFolder = new Map(); // "model/scan" -> "model_scan"
const dependencies = new Map(); // "model_scan" -> Set of areas
const sources = new Map(); // area -> listed source files
const partOfHeader = new Map(); // "platform/large_buffer.h" -> "platform_memory"

walk(src, (path) => {
  if (!path.endsWith("CMakeLists.txt")) return;
  const folder = relative(src, join(path, ".."));
  if (folder === "") return;
  const text = readFileSync(path, "utf8");
  const area = folder.replaceAll("/", "_");
  const areaCalls = calls(text, "quillet_add_area");
  const executables = calls(text, "add_executable");
  if (areaCalls.length === 0 && executables.length === 0) return;
  const mainCalls = areaCalls.filter((call) => call[0] === area);
  const partCalls = areaCalls.filter((call) => call[0].startsWith(`${area}_`));
  for (const call of areaCalls) {
    if (call[0] !== area && !call[0].startsWith(`${area}_`)) {
      problems.push(`src/${folder}/CMakeLists.txt: builds quillet_${call[0]}; the library of src/${folder}/ is quillet_${area}`);
    }
  }
  if (mainCalls.length > 1) problems.push(`src/${folder}/CMakeLists.txt: builds more than one library`);
  areaOfFolder.set(folder, area);
  for (const call of partCalls) {
    const part = call[0];
    const partNeeds = new Set();
    const partListed = [];
    let inSources = false;
    for (const word of call.slice(1)) {
      if (/^[A-Z_]+$/.test(word)) inSources = word === "SOURCES";
      else if (inSources) partListed.push(word);
      else if (word.startsWith("quillet_")) partNeeds.add(word.slice("quillet_".length));
    }
    const variables = new Map(calls(text, "set").map((words) => [words[0], words.slice(1)]));
    const expanded = partListed.flatMap((word) => variables.get(/^\$\{(\w+)\}$/.exec(word)?.[1]) ?? [word]);
    for (const file of expanded) {
      const header = `${folder}/${file.split("/").pop().replace(/\.cpp$/, ".h")}`;
      if (existsSync(join(src, header))) partOfHeader.set(header, part);
    }
    dependencies.set(part, partNeeds);
    sources.set(part, { folder, listed: partListed });
  }
  const needs = new Set();
  const listed = [];
  for (const call of [...mainCalls, ...calls(text, "target_link_libraries")]) {
    for (const word of call) {
      if (word === "${QUILLET_SOURCE_LIBRARIES}") for (const library of sourceLibraries()) needs.add(library);
      if (word.startsWith("quillet_") && word !== "quillet_options") needs.add(word.slice("quillet_".length));
    }
  }
  for (const call of mainCalls) {
    let inSources = false;
    for (const word of call) {
      if (/^[A-Z_]+$/.test(word)) inSources = word === "SOURCES";
      else if (inSources) listed.push(word);
    }
  }
  for (const call of executables) listed.push(...call.slice(1));
  needs.delete(area);
  dependencies.set(area, needs);
  sources.set(area, { folder, listed });
});

function closure(area) {
  const seen = new Set();
  const stack = [...(dependencies.get(area) ?? [])];
  while (stack.length > 0) {
    const next = stack.pop();
    if (seen.has(next)) continue;
    seen.add(next);
    stack.push(...(dependencies.get(next) ?? []));
  }
  return seen;
}

// The library whose folder holds a path under src/: the longest library folder above it.
function areaOf(path) {
  let folder = path.split("/").slice(0, -1);
  while (folder.length > 0) {
    const area = areaOfFolder.get(folder.join("/"));
    if (area !== undefined) return { area, folder: folder.join("/") };
    folder = folder.slice(0, -1);
  }
  return undefined;
}

for (const [area, { folder, listed }] of sources) {
  for (const file of listed) {
    if (file.includes("${") && !file.startsWith("${PROJECT_SOURCE_DIR}/src/")) continue; // generated here
    const path = file.startsWith("${PROJECT_SOURCE_DIR}/src/") ? file.slice("${PROJECT_SOURCE_DIR}/src/".length) : `${folder}/${file}`;
    const owner = areaOf(path);
    if (!existsSync(join(src, path)) || owner === undefined || owner.folder !== folder) {
      problems.push(`src/${folder}/CMakeLists.txt: builds ${file}, which is not a file of src/${folder}/`);
    }
  }
}

const allowedOf = new Map();
walk(src, (path) => {
  if (!/\.(h|cpp)$/.test(path)) return;
  const file = relative(src, path);
  const owner = areaOf(file);
  if (owner === undefined) {
    problems.push(`src/${file}: lies in no library's folder`);
    return;
  }
  if (!allowedOf.has(owner.area)) allowedOf.set(owner.area, closure(owner.area));
  const allowed = allowedOf.get(owner.area);
  readFileSync(path, "utf8").split("\n").forEach((line, index) => {
    const match = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (match === null || !existsSync(join(src, match[1]))) return;
    const folderTarget = areaOf(match[1]);
    const target = partOfHeader.has(match[1]) ? { area: partOfHeader.get(match[1]) } : folderTarget;
    if (target === undefined || target.area === owner.area || allowed.has(target.area)) return;
    if (folderTarget.area === owner.area) return;
    problems.push(
      `src/${file}:${index + 1}: includes ${match[1]} of quillet_${target.area}, ` +
        `which quillet_${owner.area} does not depend on`,
    );
  });
});

// A library that its own dependencies reach again would let a change anywhere on that circle
// reach every library on it; the layers only hold if each one sits strictly above what it uses.
for (const area of dependencies.keys()) {
  const reached = closure(area);
  if (!reached.has(area)) continue;
  const through = [...(dependencies.get(area) ?? [])].filter((next) => next === area || closure(next).has(area));
  problems.push(`quillet_${area} depends on itself through ${through.map((next) => `quillet_${next}`).join(", ")}`);
}

for (const problem of problems) console.error(`check_includes: ${problem}`);
process.exit(problems.length === 0 ? 0 : 1);
