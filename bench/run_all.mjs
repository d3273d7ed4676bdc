// Reruns the figures of docs/benchmarks.md and prints its table again with each row's latest figure
// replaced, so that a new measurement replaces the row as it stands rather than by a hand edit.
// Each row's command is the first command of its Command cell, run as it stands from the repository
// root (a row whose command is "the same" shares the row above's runs); every figure in its output
// is the median of that figure over the runs, and the load average beside it is the lowest and
// highest seen over them. Build first what the commands name (the release and run builds'
// benchmarks, `bash tools/frontend.sh build`, the release build with the DevTools endpoint).
// Usage: node bench/run_all.mjs [--runs N] [--host NAME] [--only TEXT]
//   --runs  runs of each command (3 by default; the median of an even count is the lower middle)
//   --host  the host's name on the page (H15 and H8 are described there)
//   --only  rerun only the rows whose figure contains TEXT (and the rows measured by their
//           command), printing the others as they stand
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { hostname, loadavg } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const page = resolve(root, 'docs/benchmarks.md');

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
const runs = Number(option('--runs', '3'));
const host = option('--host', hostname());
const only = option('--only', '');
if (!Number.isInteger(runs) || runs < 1) {
  console.error('run_all: --runs takes a whole number of runs, 1 or more.');
  process.exit(2);
}

// The longest one run of a command may take; the catalog search takes about a minute and a half.
const RUN_LIMIT_MS = 15 * 60 * 1000;
// Lines that describe the machine or the program's frame rather than a figure, and the indented
// lines that break a figure above them down.
const FRAME_LINES = /^(\s|-+|\d{4}-\d\d-\d\dT|Run on |CPU Caches|  L\d |Load Average|Benchmark +Time|\*\*\*|machine: |load average)/;
// A comma joins groups of exactly three digits ("1,441"); any other comma separates numbers ("CPUs 2,3,").
const NUMBER = /-?\d{1,3}(?:,\d{3})+(?:\.\d+)?|-?\d+(?:\.\d+)?/g;

const cells = (line) => line.trim().replace(/^\||\|$/g, '').split(/(?<!\\)\|/).map((cell) => cell.trim());
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

// The figure lines of one run's output. A line is named by its text before its first number and
// by how many lines of that text came before it, so that the same line of each run has one name.
function figureLines(output) {
  const seen = new Map();
  return output.split('\n').filter((line) => /\d/.test(line) && !FRAME_LINES.test(line)).map((line) => {
    const numbers = line.match(NUMBER) ?? [];
    const lead = line.slice(0, line.search(/\d/)).trim();
    seen.set(lead, (seen.get(lead) ?? 0) + 1);
    return {
      name: `${lead}#${seen.get(lead)}`,
      text: line.replace(/\s+/g, ' ').trim(),
      shape: line.replace(NUMBER, '#').replace(/\s+/g, ' ').trim(),
      numbers: numbers.map((each) => Number(each.replaceAll(',', ''))),
      decimals: numbers.map((each) => (each.split('.')[1] ?? '').length),
    };
  });
}

// Each line that every run printed, with each number the median of its place over the runs. Where
// the runs printed a line with other words or units around its numbers (a rate in k/s in one run,
// M/s in the next), the line of the run whose first number is the median stands for them all.
function medianLines(outputs) {
  const perRun = outputs.map(figureLines);
  return perRun[0].filter((line) => perRun.every((lines) => lines.some((other) => other.name === line.name)))
    .map((line) => {
      const peers = perRun.map((lines) => lines.find((other) => other.name === line.name));
      if (peers.some((peer) => peer.shape !== line.shape)) {
        const middle = median(peers.map((peer) => peer.numbers[0]));
        return peers.find((peer) => peer.numbers[0] === middle).text;
      }
      let index = 0;
      return line.shape.replace(/#/g, () => {
        const value = median(peers.map((peer) => peer.numbers[index]));
        const text = value.toFixed(line.decimals[index]);
        index += 1;
        return text;
      });
    });
}

function measure(command) {
  const outputs = [];
  const loads = [];
  for (let run = 0; run < runs; run += 1) {
    loads.push(loadavg()[0]);
    const done = spawnSync('bash', ['-c', command], { cwd: root, encoding: 'utf8', timeout: RUN_LIMIT_MS });
    loads.push(loadavg()[0]);
    if (done.status !== 0) {
      throw new Error(`"${command}" failed (${done.error?.message ?? `exit ${done.status}`}):\n${done.stderr.slice(-2000)}`);
    }
    outputs.push(`${done.stdout}\n${done.stderr}`);
  }
  return { lines: medianLines(outputs), low: Math.min(...loads), high: Math.max(...loads) };
}

const text = readFileSync(page, 'utf8').split('\n');
const header = text.findIndex((line) => line.startsWith('| Figure |'));
if (header < 0) {
  console.error(`run_all: no table of figures in ${page}.`);
  process.exit(1);
}
const rows = [];
for (let at = header + 2; at < text.length && text[at].startsWith('|'); at += 1) rows.push(text[at]);
const day = new Date().toISOString().slice(0, 10);
const measured = new Map();
let previous = null;
let selected = false;
const printed = [text[header], text[header + 1]];
for (const row of rows) {
  const [figure, goal, anchor, commandCell, latest] = cells(row);
  const named = commandCell.match(/`([^`]+)`/)?.[1];
  const same = named === undefined && commandCell.startsWith('the same');
  const command = named ?? (same ? previous : null);
  previous = command;
  // A row measured by the row above's command is rerun with it.
  selected = same ? selected : !only || figure.includes(only);
  if (command === null || !selected) {
    printed.push(row);
    continue;
  }
  if (!measured.has(command)) {
    console.error(`run_all: ${figure}: ${runs} runs of ${command}`);
    measured.set(command, measure(command));
  }
  const { lines, low, high } = measured.get(command);
  const load = low.toFixed(1) === high.toFixed(1) ? low.toFixed(1) : `${low.toFixed(1)} to ${high.toFixed(1)}`;
  const figures = lines.map((line) => line.replaceAll('|', '\\|')).join('; ');
  printed.push(`| ${figure} | ${goal} | ${anchor} | ${commandCell} | medians of ${runs} runs: ${figures} (${day}, ${host}, load ${load}) |`);
  if (latest === undefined) console.error(`run_all: the row "${figure}" had no latest figure.`);
}
console.log(printed.join('\n'));
