'use strict';
// Block trees for the page tests, and the reports made of them.
//
// A tree node: { id, type: 0 site | 1 task | 2 unknown, name, instances,
// instructions, maps: [{ addr_size, scale_shift, side, cells | pattern,
// edges1, edges2 }], children }. cells holds side × side counters (BigInt),
// row i then column j; pattern is one of zemlo_resultgen's (stride:8, ...);
// edges1 and edges2 are the map's edge lists (side values each). The root is
// named "root": a result file's block of that name is the tree's root.
//
// The string records the tool writes about a run ride on the tree too: the
// root's run ({ field: value }: a zrun record), modules ([[number, path]]:
// zmod records) and frames ([{ field: value }]: zfrm records); each node's
// callstack ([[value64, value32]]: its entries), figures ({ field: value }:
// a zbst record) and place ({ field: value }: a zloc record).
const fs = require('node:fs');
const { execFileSync, spawnSync } = require('node:child_process');

function cellsOf(map) {
  return map.cells || new Array(map.side * map.side).fill(0n);
}

// A result file of `tree` at `result`, from the writer in tools/
// (zemlo_resultgen).
function makeResultFile(tree, result, resultgen) {
  const described = result + '.txt';
  fs.writeFileSync(described, description(tree));
  execFileSync(resultgen, ['describe', described, result]);
  return result;
}

// Headless Chromium as the page tests drive it, its profile in `profile`.
function launchBrowser(chromium, executablePath, profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 800 },
  });
}

// Writes a report of `tree` as a user gets one: a result file from the writer
// in tools/ (zemlo_resultgen), turned into the folder `dir` by `zemloclient html`.
function makeReport(tree, dir, { client, resultgen }) {
  const result = makeResultFile(tree, dir + '.result', resultgen);
  const run = spawnSync(client, ['html', result, dir], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`zemloclient html ended with ${run.status}: ${run.stdout}${run.stderr}`);
  return dir;
}

function cellGrid(side, entries) {
  const cells = new Array(side * side).fill(0n);
  for (const [i, j, v] of entries) cells[i * side + j] = BigInt(v);
  return cells;
}

// The small tree most checks use.
function smallTree() {
  return {
    id: 1,
    type: 0,
    name: 'root',
    instances: 1,
    instructions: 500,
    maps: [
      {
        addr_size: 8,
        scale_shift: 0,
        side: 4,
        cells: cellGrid(4, [
          [0, 0, 1],
          [2, 1, 1000],
          [1, 3, 500],
          [3, 2, 20],
        ]),
      },
      { addr_size: 64, scale_shift: 0, side: 4, cells: cellGrid(4, [[1, 1, 7]]) },
    ],
    children: [
      {
        id: 2,
        type: 1,
        name: 't worker',
        instances: 4,
        instructions: 100,
        maps: [{ addr_size: 1, scale_shift: 0, side: 8, cells: cellGrid(8, [[7, 7, 3], [0, 7, 9]]) }],
        children: [
          {
            id: 5,
            type: 0,
            name: 's inner loop',
            instances: 40,
            instructions: 90,
            maps: [{ addr_size: 4, scale_shift: 2, side: 16, cells: cellGrid(16, [[3, 4, 5], [15, 0, 2]]) }],
            children: [],
          },
        ],
      },
      {
        id: 3,
        type: 0,
        name: 's <b>bold</b> & <img src=x onerror="window.__pwned=1">',
        instances: 2,
        instructions: 3000,
        maps: [],
        children: [],
      },
      {
        id: 4,
        type: 2,
        name: 'i mystery',
        instances: 9,
        instructions: 7,
        maps: [
          { addr_size: 4, scale_shift: 0, side: 0, cells: [] },
          { addr_size: 16, scale_shift: 0, side: 2, cells: cellGrid(2, [[0, 1, 5]]) },
        ],
        children: [],
      },
      {
        id: 7,
        type: 1,
        name: 't zeta2',
        instances: 1,
        instructions: 18446744073709551614n,
        maps: [],
        children: [],
      },
      {
        id: 6,
        type: 1,
        name: 't zeta',
        instances: 3,
        instructions: 18446744073709551615n,
        maps: [{ addr_size: 2, scale_shift: 0, side: 2, cells: cellGrid(2, [[1, 0, 9007199254740993n]]) }],
        children: [],
      },
    ],
  };
}

// A root with `count` children, every thousandth with a few children of its
// own: the widest list of rows the tree can show.
function bigTree(count) {
  const root = { id: 1, type: 0, name: 'root', instances: 1, instructions: 1, maps: [], children: [] };
  let id = 2;
  for (let made = 0; made < count; made++) {
    const block = { id: id++, type: made % 3, name: `block ${made}`, instances: made, instructions: made * 7, maps: [], children: [] };
    if (made % 1000 === 0) {
      for (let k = 0; k < 5; k++) {
        block.children.push({ id: id++, type: 1, name: `t leaf ${made}.${k}`, instances: 1, instructions: k, maps: [], children: [] });
      }
    }
    root.children.push(block);
  }
  return root;
}

// A chain of `depth` blocks, each the only child of the one above.
function chainTree(depth) {
  const root = { id: 1, type: 0, name: 'root', instances: 1, instructions: 1, maps: [], children: [] };
  let at = root;
  for (let d = 1; d < depth; d++) {
    const next = { id: d + 1, type: d % 2, name: `chain ${d}`, instances: 1, instructions: d, maps: [], children: [] };
    at.children.push(next);
    at = next;
  }
  return root;
}

function patternMap(addrSize, side, scaleShift, counter) {
  const cells = new Array(side * side).fill(0n);
  for (let i = 0; i < side; i++) for (let j = 0; j < side; j++) cells[i * side + j] = BigInt(Math.max(0, Math.floor(counter(i, j))));
  return { addr_size: addrSize, scale_shift: scaleShift, side, cells };
}

// A tree that looks like a small program's, for the screenshot in the docs.
function showcaseTree() {
  const band = (i, j) => (Math.abs(i - j) < 3 ? 4000 - 90 * Math.abs(i - j) * (i + 1) : 0);
  const stride = (i, j) => (j % 4 === 0 ? 50 + i * i : 0) + (i === 0 ? 300 : 0);
  const block = (i, j) => (i < 20 && j < 12 ? 30 * (i + j) + 10 : 0);
  const leaf = (id, type, name, instances, instructions, maps = []) => ({ id, type, name, instances, instructions, maps, children: [] });
  return {
    id: 1,
    type: 0,
    name: 'root',
    instances: 1,
    instructions: 48213377,
    maps: [patternMap(8, 32, 3, band), patternMap(64, 32, 6, stride)],
    children: [
      {
        id: 2,
        type: 1,
        name: 't solver',
        instances: 16,
        instructions: 30551208,
        maps: [patternMap(8, 32, 3, (i, j) => band(i, j) / 2 + block(i, j))],
        children: [
          leaf(5, 0, 's loop matmul.c:42', 4096, 28311552, [patternMap(8, 32, 0, band), patternMap(16, 32, 0, block)]),
          leaf(6, 0, 's loop matmul.c:57', 64, 1835008, [patternMap(4, 32, 0, stride)]),
        ],
      },
      leaf(3, 1, 't load_input', 1, 9120331, [patternMap(64, 32, 0, (i, j) => (i + j) % 7 === 0 ? 10 + i * 3 : 0)]),
      leaf(4, 0, 's loop init.c:12', 1, 6400, [patternMap(8, 32, 0, (i, j) => (j < 2 ? 100 : 0))]),
      leaf(7, 2, 'i <unnamed region>', 3, 77, []),
    ],
  };
}

// The hottest block four levels down under the last site, with a map of
// side 512 whose hits fall on every 8th j (zemlo_resultgen's stride:8: flat
// positions 0, 8, 16, ...) and edge lists that hold addresses.
function hotTree() {
  const side = 512;
  const rows = Array.from({ length: side }, (_, i) => 0x7ffd00000000n + BigInt(i) * 4096n);
  const columns = Array.from({ length: side }, (_, j) => BigInt(j) * 8n);
  const leaf = (id, name, instructions, maps = [], children = []) => ({ id, type: 0, name, instances: 1, instructions, maps, children });
  return leaf(1, 'root', 10, [{ addr_size: 1, scale_shift: 0, side: 4, cells: cellGrid(4, [[0, 0, 3]]) }], [
    leaf(2, 's first', 5, [{ addr_size: 1, scale_shift: 0, side: 2, cells: cellGrid(2, [[1, 1, 40]]) }]),
    leaf(3, 's last', 5, [], [
      leaf(4, 's outer', 5, [], [
        leaf(5, 's middle', 5, [], [
          leaf(9, 's hot loop', 5, [{ addr_size: 8, scale_shift: 0, side, pattern: 'stride:8', edges1: rows, edges2: columns }]),
        ]),
      ]),
    ]),
  ]);
}

// A `record` line of the description: one field per line in the record.
function record(key, fields) {
  const words = Object.entries(fields).map(([name, value]) => {
    const text = String(value);
    return /\s/.test(text) ? `${name}="${text}"` : `${name}=${text}`;
  });
  return `record ${key} ${words.join(' ')}`;
}

// A map of `side` whose cells add up to `total`: spread by weight(i, j) over
// the used rows, whose start addresses are `rows` (the rows after them are
// empty, as the tool leaves them), columns `step` bytes apart.
function spreadMap(addrSize, side, scaleShift, total, rows, step, weight) {
  const weights = [];
  let sum = 0n;
  for (let i = 0; i < side; i++) {
    for (let j = 0; j < side; j++) {
      const w = i < rows.length ? BigInt(Math.max(0, Math.floor(weight(i, j)))) : 0n;
      weights.push(w);
      sum += w;
    }
  }
  const cells = weights.map((w) => (BigInt(total) * w) / sum);
  const rest = BigInt(total) - cells.reduce((a, b) => a + b, 0n);
  cells[weights.indexOf(weights.reduce((a, b) => (b > a ? b : a)))] += rest;
  const edges1 = Array.from({ length: side }, (_, i) => (i < rows.length ? rows[i] : 0n));
  const edges2 = Array.from({ length: side }, (_, j) => BigInt(j * step));
  return { addr_size: addrSize, scale_shift: scaleShift, side, cells, edges1, edges2 };
}

// `count` rows of 4,096 bytes from `start` on.
function rowRun(start, count) {
  return Array.from({ length: count }, (_, r) => BigInt(start) + BigInt(r) * 4096n);
}

const MATMUL = '/home/user/matmul/matmul';
const LIBC = '/usr/lib/x86_64-linux-gnu/libc.so.6';

// A collected matrix multiply as the tool describes it: counts and maps of
// every block include its nested blocks (zrun inclusive=1), the root is the
// run (84.1 M accesses, 191.9 M instructions), the innermost loop made
// 50.2 % of the accesses. Root's map covers the heap (20 rows), a jump, the
// stack (4 rows) and 40 empty rows.
function matmulTree() {
  const heap = 0x4a28000;
  const stack = 0x7ffd5a3c0000;
  const rootRows = rowRun(heap, 20).concat(rowRun(stack, 4));
  const loopRows = rowRun(heap, 16);
  const band = (i, j) => 10 + ((i * 7 + j) % 13);
  const column = (i, j) => (j % 8 === 0 ? 40 : 1);
  const loop = (id, n, fn, file, line, address, instances, instructions, maps, extra = {}) => ({
    id,
    type: 0,
    name: `s loop ${n} in ${fn} at ${file}:${line} (matmul+0x${address.toString(16)})`,
    instances,
    instructions,
    maps,
    children: [],
    place: {
      function: fn,
      symbol: fn === 'main' ? 'main' : '_ZL6kernelmPdS_S_.constprop.0',
      module: MATMUL,
      address: '0x' + address.toString(16),
      file,
      line,
    },
    ...extra,
  });
  const inner = loop(6, 3, 'kernel', 'matmul.c', 15, 0x1290, 262144, 98304000, [
    spreadMap(8, 64, 3, 28145467, loopRows, 64, column),
    spreadMap(4, 64, 3, 14072733, loopRows, 64, band),
  ], {
    figures: {
      loads: 28145467,
      'load-bytes': 196000000,
      stores: 14072733,
      'store-bytes': 56290932,
      lines: 24576,
      'lines-exact': 1,
      'stride-unit': 28000000,
      'stride-constant': 14000000,
      'stride-irregular': 200,
      'stride-none': 218000,
      'stride-top': '8:28000000,4096:14000000,-4088:200',
      threads: 1,
      'shared-lines': 0,
      'shared-written-lines': 0,
    },
  });
  const middle = loop(5, 2, 'kernel', 'matmul.c', 13, 0x1270, 512, 120000000, [spreadMap(8, 64, 3, 50000000, loopRows, 64, band)], {
    figures: { loads: 35000000, stores: 15000000, lines: 1000000, 'lines-exact': 0 },
  });
  // A long function name four levels down: the tree may cut the name, never
  // its file:line.
  const stencil = loop(7, 7, 'ns::detail::apply_stencil_kernel_with_a_rather_long_name', 'src/stencil/jacobi-2d.c', 57, 0x1400, 512, 100000, [
    spreadMap(8, 64, 3, 30000, loopRows, 64, band),
  ]);
  middle.children.push(inner, stencil);
  const outer = loop(4, 1, 'kernel', 'matmul.c', 12, 0x1250, 1, 130000000, [spreadMap(8, 64, 3, 60000000, loopRows, 64, band)]);
  outer.children.push(middle);
  const compute = {
    id: 3,
    type: 1,
    name: 't compute',
    instances: 1,
    instructions: 131000000,
    maps: [spreadMap(8, 64, 3, 60000000, loopRows, 64, band)],
    children: [outer],
    callstack: [
      [0x1240, 1],
      [0x1105, 1],
      [0x29d90, 2],
    ],
    place: { function: 'kernel', symbol: '_ZL6kernelmPdS_S_.constprop.0', module: MATMUL, address: '0x1240', file: 'matmul.c', line: 11 },
  };
  const init = loop(2, 0, 'main', 'matmul.c', 30, 0x1180, 1, 58000000, [spreadMap(8, 64, 3, 20000000, loopRows, 64, column)]);
  return {
    id: 1,
    type: 0,
    name: 'root',
    instances: 1,
    instructions: 191900000,
    maps: [spreadMap(8, 64, 3, 70000000, rootRows, 64, band), spreadMap(4, 64, 3, 14100000, rootRows, 64, column)],
    children: [init, compute],
    run: { tool: 'zemlo 1.0', pid: 4242, 'parent-pid': 4200, program: MATMUL, started: 'exec', 'map-side': 64, inclusive: 1 },
    modules: [
      [1, MATMUL],
      [2, LIBC],
    ],
    frames: [
      { module: 1, address: '0x1240', function: 'kernel', file: 'matmul.c', line: 11 },
      { module: 1, address: '0x1105', function: 'main', file: 'matmul.c', line: 41 },
      { module: 2, address: '0x29d90', function: '__libc_start_call_main' },
    ],
    figures: {
      loads: 56000000,
      'load-bytes': 448000000,
      stores: 28100000,
      'store-bytes': 200000000,
      lines: 98304,
      'lines-exact': 1,
      threads: 4,
      'shared-lines': 120,
      'shared-written-lines': 15,
    },
  };
}

// The tree as a description for `zemlo_resultgen describe`: the run's
// records, then one block line per block, parents before children, each
// followed by its callstack, map and record lines.
function description(root) {
  const lines = [];
  if (root.run) lines.push(record('zrun', root.run));
  for (const [number, file] of root.modules || []) lines.push(`string zmod ${number} ${file}`);
  for (const frame of root.frames || []) lines.push(record('zfrm', frame));
  const stack = [{ node: root, parent: 0 }];
  while (stack.length) {
    const { node, parent } = stack.pop();
    lines.push(
      `block id=${node.id} parent=${parent} type=${node.type} name="${node.name}" ` +
        `instances=${node.instances ?? 0} instructions=${node.instructions ?? 0}`
    );
    for (const [value64, value32] of node.callstack || []) lines.push(`callstack ${value64} ${value32}`);
    for (const m of node.maps || []) {
      const cells = !m.side ? '' : m.pattern ? ` pattern=${m.pattern}` : ` cells=${cellsOf(m).join(',')}`;
      const edges = (m.edges1 ? ` edges1=${m.edges1.join(',')}` : '') + (m.edges2 ? ` edges2=${m.edges2.join(',')}` : '');
      lines.push(`map side=${m.side} addr=${m.addr_size} shift=${m.scale_shift || 0}${cells}${edges}`);
    }
    if (node.figures) lines.push(record('zbst', { block: node.id, ...node.figures }));
    if (node.place) lines.push(record('zloc', { block: node.id, ...node.place }));
    const kids = node.children || [];
    for (let c = kids.length - 1; c >= 0; c--) stack.push({ node: kids[c], parent: node.id });
  }
  return lines.join('\n') + '\n';
}

module.exports = { makeReport, makeResultFile, launchBrowser, smallTree, bigTree, chainTree, showcaseTree, hotTree, matmulTree };
