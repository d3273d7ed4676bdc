// Keeps a name saying where its code lives: every file under src/<folder> defines its code in
// quillet:: followed by the folder's path, "/" read as "::" (src/vendors/nvidia holds
// quillet::vendors::nvidia, src/downloads quillet::downloads). Namespaces nested beneath that one
// are the file's own (detail, hosts, an anonymous one). A block of another namespace may only
// declare names ahead (`class X;`, `struct X;`), so that a header can name a type it takes by
// reference without including its owner (an `extern` declaration of a variable the system
// defines is let through too). The subfolders below share their parent's namespace,
// because their files are one vocabulary split for the build's sake.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

const sharedNamespace = new Map([
  // The record types: one vocabulary, three libraries so that each layer links only what it reads.
  ["model/scan", "model"],
  ["model/catalog", "model"],
  ["model/operations", "model"],
  // The frame every vendor source shares; its names are the sources' common words.
  ["vendors/common", "vendors"],
  // The Linux stand-ins implement the portable interfaces under the interfaces' own names.
  ["platform/linux", "platform"],
]);

// Single files whose code the language or the whole program places elsewhere: the failure
// vocabulary (Result, Error, fail) that every area names unqualified lives in quillet itself, and
// the program's entry point in the global namespace.
const fileNamespace = new Map([
  ["base/result.h", ["quillet"]],
  ["main/main.cpp", []],
]);

const root = join(import.meta.dirname, "..");
const src = join(root, "src");
const problems = [];

function walk(folder, visit) {
  for (const name of readdirSync(folder).sort()) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, visit);
    else visit(path);
  }
}

// The namespace a folder's files define their code in.
function expectedNamespace(folder) {
  for (let parts = folder.split("/"); parts.length > 0; parts = parts.slice(0, -1)) {
    const shared = sharedNamespace.get(parts.join("/"));
    if (shared !== undefined) return ["quillet", ...shared.split("/")];
  }
  return ["quillet", ...folder.split("/")];
}

// The text with comments, string and character literals and preprocessor lines blanked, line
// breaks kept so that positions still give line numbers.
function codeOnly(text) {
  let out = "";
  let i = 0;
  const blank = (s) => s.replace(/[^\n]/g, " ");
  while (i < text.length) {
    const rest = text.slice(i, i + 2);
    if (rest === "//") {
      const end = text.indexOf("\n", i);
      const stop = end === -1 ? text.length : end;
      out += blank(text.slice(i, stop));
      i = stop;
    } else if (rest === "/*") {
      const end = text.indexOf("*/", i + 2);
      const stop = end === -1 ? text.length : end + 2;
      out += blank(text.slice(i, stop));
      i = stop;
    } else if (text[i] === "R" && text[i + 1] === '"' && !/\w/.test(text[i - 1] ?? "")) {
      const open = text.indexOf("(", i);
      const delimiter = text.slice(i + 2, open);
      const close = text.indexOf(`)${delimiter}"`, open);
      const stop = close === -1 ? text.length : close + delimiter.length + 2;
      out += '""' + blank(text.slice(i + 2, stop));
      i = stop;
    } else if (text[i] === '"' || (text[i] === "'" && !/[0-9a-fA-F]/.test(text[i - 1] ?? ""))) {
      const quote = text[i];
      let j = i + 1;
      while (j < text.length && text[j] !== quote && text[j] !== "\n") j += text[j] === "\\" ? 2 : 1;
      out += quote + blank(text.slice(i + 1, j)) + quote;
      i = j + 1;
    } else if (text[i] === "#" && /(^|\n)[ \t]*$/.test(out.slice(-200))) {
      let j = i;
      while (j < text.length && text[j] !== "\n") j += text[j] === "\\" && text[j + 1] === "\n" ? 2 : 1;
      out += blank(text.slice(i, j));
      i = j;
    } else {
      out += text[i];
      i += 1;
    }
  }
  return out;
}

function lineOf(text, index) {
  let line = 1;
  for (let i = 0; i < index; ++i) if (text[i] === "\n") line += 1;
  return line;
}

function check(file, folder) {
  const expected = fileNamespace.get(file) ?? expectedNamespace(folder);
  const code = codeOnly(readFileSync(join(src, file), "utf8"));
  const tokens = [...code.matchAll(/[A-Za-z_]\w*|::|[{};]|[^\s\w]/g)];
  // Each open brace: a namespace (its full name) or another block.
  const frames = [];
  const namespaceOf = () => {
    for (let k = frames.length - 1; k >= 0; --k) if (frames[k].namespace) return frames[k].namespace;
    return [];
  };
  const atNamespaceScope = () => frames.length === 0 || frames[frames.length - 1].namespace !== undefined;
  const inside = (names) => expected.every((part, k) => names[k] === part);
  let statement = [];
  const reported = new Set();
  const judge = () => {
    if (statement.length === 0) return;
    const words = statement.map((token) => token[0]);
    // A type declared ahead, or a variable the system defines (`extern char** environ;`).
    const forward =
      /^(class|struct) \w+ ;$/.test(words.join(" ")) ||
      (words[0] === "extern" && !words.includes("{") && !words.includes("("));
    const names = namespaceOf();
    if (!forward && !inside(names)) {
      const where = names.length === 0 ? "the global namespace" : names.join("::");
      const key = `${where}`;
      if (!reported.has(key)) {
        reported.add(key);
        problems.push(
          `src/${file}:${lineOf(code, statement[0].index)}: defines code in ${where}; ` +
            `the files of src/${folder}/ define theirs in ${expected.join("::")}`,
        );
      }
    }
    statement = [];
  };
  for (let t = 0; t < tokens.length; ++t) {
    const word = tokens[t][0];
    if (atNamespaceScope() && word === "namespace" && statement.every((token) => token[0] === "inline")) {
      let u = t + 1;
      const name = [];
      while (u < tokens.length && /^\w+$|^::$/.test(tokens[u][0])) {
        if (tokens[u][0] !== "::") name.push(tokens[u][0]);
        u += 1;
      }
      if (tokens[u]?.[0] === "{") {
        frames.push({ namespace: [...namespaceOf(), ...(name.length === 0 ? [] : name)] });
        statement = [];
        t = u;
        continue;
      }
    }
    if (word === "{") {
      if (atNamespaceScope()) statement.push(tokens[t]);
      frames.push({});
    } else if (word === "}") {
      if (frames[frames.length - 1]?.namespace !== undefined) judge();
      const frame = frames.pop();
      if (frame?.namespace === undefined && atNamespaceScope()) {
        // The end of a definition: a class's may go on to a declarator before its ";".
        const next = tokens[t + 1]?.[0];
        const first = statement.find((token) => !["template", "<", ">", "typename"].includes(token[0]))?.[0];
        const declarator = ["struct", "class", "enum", "union", "typedef"].includes(first) && next !== "namespace";
        if (next !== ";" && !(declarator && /^\w+$/.test(next ?? ""))) judge();
      }
    } else if (atNamespaceScope()) {
      statement.push(tokens[t]);
      if (word === ";") judge();
    }
  }
  judge();
}

walk(src, (path) => {
  if (!/\.(h|cpp)$/.test(path)) return;
  const file = relative(src, path);
  const folder = file.split("/").slice(0, -1).join("/");
  if (folder === "") return;
  check(file, folder);
});

if (problems.length > 0) {
  console.error("check_namespaces: these files define code outside their folder's namespace:");
  for (const problem of problems) console.error(`  ${problem}`);
  process.exit(1);
}
