'use strict';
// Block trees for the page tests, and a stand-in report writer that lays out
// a report folder (template copy, hmaps/, js/data.js) from such a tree.
//
// A tree node: { id, type: 0 site | 1 task | 2 unknown, name, instances,
// instructions, maps: [{ addr_size, scale_shift, side, cells }], children }.
// cells holds side × side counters (BigInt), row i then column j. The root is
// named "root": a result file's block of that name is the tree's root.
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGBA PNG.
function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function hitRed(value, max) {
  return Math.trunc((Number(value) / Number(max)) * 255);
}

// Bottom-up picture of a width × height grid; at(x, r) is the counter of
// column x, row r (row 0 at the bottom). Zero counters stay transparent.
function drawGrid(width, height, at) {
  let max = 0n;
  for (let x = 0; x < width; x++) for (let r = 0; r < height; r++) if (at(x, r) > max) max = at(x, r);
  const rgba = new Uint8Array(width * height * 4);
  for (let x = 0; x < width; x++) {
    for (let r = 0; r < height; r++) {
      const v = at(x, r);
      if (v === 0n) continue;
      const p = ((height - 1 - r) * width + x) * 4;
      rgba[p] = hitRed(v, max);
      rgba[p + 2] = 127;
      rgba[p + 3] = 255;
    }
  }
  return encodePng(width, height, rgba);
}

function cellsOf(map) {
  return map.cells || new Array(map.side * map.side).fill(0n);
}

function combinedPicture(maps) {
  const width = maps.reduce((w, m) => Math.min(w, m.side), Infinity);
  const rows = maps.reduce((g, m) => Math.max(g, m.addr_size), 0);
  const height = width * rows;
  if (!width || !height) return null;
  const grid = new Array(width * height).fill(0n);
  for (const m of maps) {
    const shift = (m.scale_shift || 0) % 32;
    if (shift === 31) continue;
    const u = 2 ** shift;
    const cells = cellsOf(m);
    for (let i = 0; i < m.side; i++)
      for (let j = 0; j < m.side; j++)
        for (let k = 0; k < u; k++) {
          const at = i + width * (u * j + k);
          if (at < grid.length) grid[at] += cells[i * m.side + j];
        }
  }
  return drawGrid(width, height, (x, r) => grid[x + width * r]);
}

function displayName(name) {
  if (name.length > 2 && 'tsi'.includes(name[0]) && name[1] === ' ') return name.slice(2);
  return name;
}

function jsonText(text) {
  let out = '';
  for (const ch of text) {
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (ch.charCodeAt(0) < 0x20) out += '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0');
    else out += ch;
  }
  return out;
}

const TYPE_NAMES = ['site', 'task'];

function sumCells(map) {
  return cellsOf(map).reduce((a, b) => a + b, 0n);
}

// The data file text, written without recursion.
function dataJs(root) {
  const parts = ['var hmap_data = {\n"root":'];
  const stack = [{ node: root, stage: 0 }];
  while (stack.length) {
    const top = stack[stack.length - 1];
    const b = top.node;
    if (top.stage === 0) {
      const maps = b.maps || [];
      parts.push(
        '{\n"id":"' + b.id + '",\n"type":"' + (TYPE_NAMES[b.type] || 'unknown') + '",\n"name":"' +
          jsonText(displayName(b.name || '')) + '",\n"instances":"' + (b.instances ?? 0) + '",\n"instructions":"' +
          (b.instructions ?? 0) + '",\n"maps_count":"' + maps.length + '",\n"maps": [\n' +
          maps
            .map(
              (m, index) =>
                '{"addr_size":"' + m.addr_size + '",\n"hits":"' + sumCells(m) + '",\n"img":"block-' + b.id +
                '_addr-' + m.addr_size + '.png"\n}' + (index + 1 < maps.length ? ',\n' : '\n')
            )
            .join('') +
          '],\n"children_count":"' + (b.children || []).length + '",\n"children": [\n'
      );
      top.stage = 1;
      top.next = 0;
    }
    const kids = b.children || [];
    if (top.next < kids.length) {
      stack.push({ node: kids[top.next++], stage: 0 });
      continue;
    }
    parts.push(']\n}\n');
    stack.pop();
    if (stack.length) {
      const parent = stack[stack.length - 1];
      parts.push(parent.next < (parent.node.children || []).length ? ',\n' : '\n');
    }
  }
  parts.push('};\n');
  return parts.join('');
}

// Writes a report folder for `root` the way the html command lays it out.
function writeReport(templateDir, outDir, root) {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.cpSync(templateDir, outDir, { recursive: true });
  const hmaps = path.join(outDir, 'hmaps');
  fs.mkdirSync(hmaps, { recursive: true });
  const stack = [root];
  while (stack.length) {
    const b = stack.pop();
    const maps = b.maps || [];
    for (const m of maps) {
      if (m.side === 0) continue; // nothing to draw
      const cells = cellsOf(m);
      const png = drawGrid(m.side, m.side, (i, j) => cells[i * m.side + j]);
      fs.writeFileSync(path.join(hmaps, `block-${b.id}_addr-${m.addr_size}.png`), png);
    }
    if (maps.length) {
      const png = combinedPicture(maps);
      if (png) fs.writeFileSync(path.join(hmaps, `block-${b.id}_combined.png`), png);
    }
    for (const c of b.children || []) stack.push(c);
  }
  fs.mkdirSync(path.join(outDir, 'js'), { recursive: true });
  fs.writeFileSync(path.join(outDir, 'js', 'data.js'), dataJs(root));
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

// The tree as a description for `zemlo_resultgen describe`: one block line
// per block, parents before children, each followed by its map lines.
function description(root) {
  const lines = [];
  const stack = [{ node: root, parent: 0 }];
  while (stack.length) {
    const { node, parent } = stack.pop();
    lines.push(
      `block id=${node.id} parent=${parent} type=${node.type} name="${node.name}" ` +
        `instances=${node.instances ?? 0} instructions=${node.instructions ?? 0}`
    );
    for (const m of node.maps || []) {
      const cells = m.side ? ` cells=${cellsOf(m).join(',')}` : '';
      lines.push(`map side=${m.side} addr=${m.addr_size} shift=${m.scale_shift || 0}${cells}`);
    }
    const kids = node.children || [];
    for (let c = kids.length - 1; c >= 0; c--) stack.push({ node: kids[c], parent: node.id });
  }
  return lines.join('\n') + '\n';
}

module.exports = { description, writeReport, smallTree, bigTree, chainTree, showcaseTree, encodePng };
