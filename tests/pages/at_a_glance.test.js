'use strict';
// What a reader sees of a report and of a comparison without touching a
// control, at 1400 × 900 and at 800 × 600: the colours that show a map's
// structure, whole block names, the block with the largest own share of
// accesses first, zoom that keeps its place, and a difference map for every
// matched pair of maps, laid out alike where the runs laid them out
// differently.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { pathToFileURL } = require('node:url');
const fixture = require('./report_fixture.js');

const CHROMIUM = process.env.ZEMLO_CHROMIUM || '/usr/bin/chromium';
const SOURCE_DIR = process.env.ZEMLO_SOURCE_DIR || path.resolve(__dirname, '../..');
const ARTIFACTS = process.env.ZEMLO_ARTIFACTS || path.join(__dirname, 'artifacts');
const BINARY_DIR = process.env.ZEMLO_BINARY_DIR || path.join(SOURCE_DIR, 'build');
const CLIENT = process.env.ZEMLO_CLIENT || path.join(BINARY_DIR, 'stage/bin/zemloclient');
const RESULTGEN = process.env.ZEMLO_RESULTGEN || path.join(BINARY_DIR, 'tools/zemlo_resultgen');

const SIZES = [
  [1400, 900],
  [800, 600],
];

// The collected matrix multiply of the other page tests, with two more
// loops that show one name under different parents.
function reportTree() {
  const tree = fixture.matmulTree();
  const [init, compute] = tree.children;
  const twin = (id) => ({
    id,
    type: 0,
    name: 's loop 2c in BZ2_compressBlock at compress.c:120 (bzip2+0x4410)',
    instances: 3,
    instructions: 900,
    maps: [{ ...init.maps[0], cells: init.maps[0].cells.map((v) => (v ? 1n : 0n)) }],
    children: [],
  });
  init.children.push(twin(19));
  // compute > loop 1 > loop 2, which holds accesses of its own to spare.
  compute.children[0].children[0].children.push(twin(139));
  return tree;
}

// A map of side 8 of `step`-byte cells over rows at `rows`, with the given
// cells ([i, j, counter]).
function map(addrSize, step, rows, entries) {
  const cells = new Array(64).fill(0n);
  for (const [i, j, v] of entries) cells[i * 8 + j] = BigInt(v);
  const edges1 = Array.from({ length: 8 }, (_, i) => (i < rows.length ? BigInt(rows[i]) : 0n));
  const edges2 = Array.from({ length: 8 }, (_, j) => BigInt(j * step));
  return { addr_size: addrSize, scale_shift: 0, side: 8, cells, edges1, edges2 };
}

function block(id, name, maps, children = []) {
  return { id, type: 0, name, instances: 4, instructions: 100, maps, children };
}

const BASE = 0x10000;
const rowsOf = (count, bytes) => Array.from({ length: count }, (_, r) => BASE + r * bytes);
// Loop 9: 512-byte cells before, 256-byte cells after (the after run
// touched less memory per row); its accesses moved, its total did not.
const LOOP9_BEFORE = map(8, 512, rowsOf(4, 4096), [[0, 0, 100], [0, 3, 40], [1, 7, 7], [3, 2, 900]]);
const LOOP9_AFTER = map(8, 256, rowsOf(8, 2048), [[0, 0, 60], [0, 1, 40], [0, 6, 40], [3, 7, 7], [6, 4, 450], [6, 5, 450]]);
const WIDTHS = (changed) => [1, 2, 4].map((w) => map(w, 64, rowsOf(1, 512), [[0, 0, 5]])).concat([map(8, 64, rowsOf(1, 512), [[0, 0, changed]])]);
const COMPARE_BEFORE = block(1, 'root', [map(8, 64, rowsOf(1, 512), [[0, 0, 1]])], [
  block(2, 's loop 9 in kernel_gemm at gemm.cpp:140 (gemm+0x1200)', [LOOP9_BEFORE]),
  block(3, 's loop 4 in kernel_gemm at gemm.cpp:120 (gemm+0x1100)', WIDTHS(10)),
  block(4, 's loop 5 in init_array at gemm.cpp:60 (gemm+0x1000)', [map(8, 64, rowsOf(1, 512), [[0, 0, 5000]])]),
  block(5, 's loop 6 in kernel_gemm at gemm.cpp:150 (gemm+0x1300)', [map(8, 64, rowsOf(1, 512), [[0, 0, 30]])]),
]);
const COMPARE_AFTER = block(1, 'root', [map(8, 64, rowsOf(1, 512), [[0, 0, 1]])], [
  block(12, 's loop 9 in kernel_gemm at gemm.cpp:140 (gemm+0x1200)', [LOOP9_AFTER]),
  block(13, 's loop 4 in kernel_gemm at gemm.cpp:120 (gemm+0x1100)', WIDTHS(30)),
  block(14, 's loop 7 in print_array at gemm.cpp:90 (gemm+0x1400)', [map(8, 64, rowsOf(1, 512), [[0, 0, 9000]])]),
  block(15, 's loop 6 in kernel_gemm at gemm.cpp:150 (gemm+0x1300)', [map(8, 64, rowsOf(1, 512), [[0, 0, 30]])]),
]);

let work;
let context;
let reportDir;
let reportResult;
let comparisonDir;
let profileCount = 0;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemlo-glance-'));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  reportDir = fixture.makeReport(reportTree(), path.join(work, 'gemm'), { client: CLIENT, resultgen: RESULTGEN });
  reportResult = reportDir + '.result';
  const files = [COMPARE_BEFORE, COMPARE_AFTER].map((tree, n) => fixture.makeResultFile(tree, path.join(work, n ? 'after.zres' : 'before.zres'), RESULTGEN));
  comparisonDir = path.join(work, 'changes');
  const run = spawnSync(CLIENT, ['diff', ...files, comparisonDir], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  context = await newContext();
});

after(async () => {
  if (context) await context.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A browser that has never opened a report: nothing chosen, nothing kept.
function newContext() {
  return fixture.launchBrowser(chromium, CHROMIUM, path.join(work, 'profile-' + ++profileCount));
}

async function open(folder, size, { hash = '', browser = context } = {}) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.problems = problems;
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.goto(pathToFileURL(path.join(folder, 'index.html')).href + hash);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  await maps(page);
  return page;
}

function maps(page) {
  return page.waitForFunction(() => {
    const box = document.querySelector('#detail .pictures, #cmp-maps');
    return (!box || box.dataset.state !== 'loading') && [...document.querySelectorAll('.pic')].every((f) => f.dataset.state !== 'loading');
  });
}

async function close(page) {
  const problems = page.problems;
  await page.close();
  assert.deepEqual(problems, []);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

// viridis as the pages interpolate it from nine stops.
function viridis(level) {
  const stops = ['#440154', '#472c7a', '#3b518b', '#2c718e', '#21908d', '#27ad81', '#5cc863', '#aadc32', '#fde725'].map((hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)));
  const at = (level / 255) * (stops.length - 1);
  const low = Math.min(stops.length - 2, Math.floor(at));
  const t = at - low;
  return stops[low].map((c, k) => Math.round(c * (1 - t) + stops[low + 1][k] * t));
}

// The colour the first map's viewer gives cell (i, j), and the level its
// counter should have on a log scale.
function cellAndLevel(page, i, j) {
  return page.$eval(
    '.pic-map',
    (figure, [i, j]) => {
      const view = figure.viewer;
      const grid = view.grid;
      const rgba = view.cellCanvas.getContext('2d').getImageData(i, grid.height - 1 - j, 1, 1).data;
      const v = grid.values[i + grid.width * j];
      return { rgb: [...rgba.slice(0, 3)], v, m: view.scaleMax };
    },
    [i, j]
  );
}

test('a report opens in viridis on a log scale, and keeps a choice per browser', async () => {
  const browser = await newContext();
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await open(reportDir, size, { browser });
    assert.equal(await page.inputValue('#palette'), 'viridis', label);
    assert.equal(await page.isChecked('#log-scale'), true, label);
    // A hit cell of the selected block's first map: level ⌊ln v ÷ ln m × 255⌋.
    const hit = await page.$eval('.pic-map', (figure) => {
      const grid = figure.viewer.grid;
      const at = grid.values.findIndex((v) => v > 1 && v < grid.max);
      return [at % grid.width, Math.floor(at / grid.width)];
    });
    const cell = await cellAndLevel(page, ...hit);
    const level = Math.trunc((Math.log(cell.v) / Math.log(cell.m)) * 255);
    assert.deepEqual(cell.rgb, viridis(level), label + ' cell ' + hit);
    assert.match(JSON.stringify(await page.$eval('.pic-map .pic-scale', (s) => s.dataset.ends)), /√m/);
    await close(page);
  }
  // A choice is kept for the next report this browser opens.
  let page = await open(reportDir, SIZES[0], { browser });
  await page.selectOption('#palette', 'cividis');
  await page.uncheck('#log-scale');
  await close(page);
  page = await open(comparisonDir, SIZES[0], { browser });
  assert.equal(await page.inputValue('#palette'), 'cividis');
  assert.equal(await page.isChecked('#log-scale'), false);
  await close(page);
  await browser.close();
});

// The selected block's id in the page.
function selectedId(page) {
  return page.$eval('[data-counter="id"] td', (cell) => cell.textContent);
}

test("the first view is the block with top's largest own share of accesses", async () => {
  const run = spawnSync(CLIENT, ['top', reportResult, '1000', '--json'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const rows = JSON.parse(run.stdout).blocks;
  // The largest own share; equal ones in top's order.
  let best = null;
  for (const row of rows) if (!best || BigInt(row.own_accesses ?? -1) > BigInt(best.own_accesses ?? -1)) best = row;
  assert.equal(best.name, 'loop 3 in kernel at matmul.c:15 (matmul+0x1290)');
  for (const size of SIZES) {
    const page = await open(reportDir, size);
    assert.equal(await selectedId(page), String(best.id), size.join('×'));
    assert.match(page.url(), new RegExp('#block=' + best.id + '$'));
    // The hot list orders equal accesses as top does (compute before its
    // loop 1, both 60.0 M).
    const hot = await page.$$eval('.hot-link', (links) => links.map((link) => /\(id ([0-9]+)\)/.exec(link.title)[1]));
    assert.deepEqual(hot, rows.slice(0, hot.length).map((row) => String(row.id)), size.join('×'));
    await close(page);
  }
});

// Every element that shows a block name, and whether it or its text is cut:
// an ellipsis, text wider than a box that hides its overflow, or a box that
// reaches past an ancestor that hides (and does not scroll) its overflow.
function cutNames(page, selector) {
  return page.$$eval(selector, (list) =>
    list
      .filter((node) => node.getClientRects().length)
      .map((node) => {
        const style = getComputedStyle(node);
        const rect = node.getBoundingClientRect();
        const problems = [];
        if (node.scrollWidth > node.clientWidth + 1 && style.overflowX !== 'visible') problems.push('text wider than its box');
        if (style.textOverflow === 'ellipsis' && node.scrollWidth > node.clientWidth + 1) problems.push('ellipsis');
        for (let up = node.parentElement; up && up !== document.body; up = up.parentElement) {
          const overflow = getComputedStyle(up).overflowX;
          if (overflow === 'auto' || overflow === 'scroll') break;
          if (overflow === 'hidden' || overflow === 'clip') {
            const box = up.getBoundingClientRect();
            if (rect.right > box.right + 1 || rect.left < box.left - 1) problems.push('cut by ' + up.className);
            if (up.scrollWidth > up.clientWidth + 1 && up.contains(node) && rect.right > box.right + 1) problems.push('hidden in ' + up.className);
          }
        }
        return problems.length ? node.className + ' "' + node.textContent + '": ' + problems.join(', ') : null;
      })
      .filter(Boolean)
  );
}

const NAME_PARTS = '.name-split, .name-head, .name-tail, .detail-name, .pic-full-title';

test('whole block names in the tree, hot list, path, titles and comparison list', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    // The long name four levels down, with its path open.
    const page = await open(reportDir, size, { hash: '#block=7' });
    assert.deepEqual(await cutNames(page, NAME_PARTS), [], label);
    const row = await page.$eval('#tree .row.selected .name', (node) => node.textContent);
    assert.equal(row, 'loop 7 in ns::detail::apply_stencil_kernel_with_a_rather_long_name at src/stencil/jacobi-2d.c:57');
    // The numbers of a row stay in their columns, under their headings.
    const columns = await page.evaluate(() => {
      const heading = document.querySelector('.tree-header .col-own').getBoundingClientRect();
      const cell = document.querySelector('#tree .row.selected .col-own').getBoundingClientRect();
      return [heading.left, cell.left];
    });
    assert.ok(Math.abs(columns[0] - columns[1]) <= 20, label + ' ' + columns);
    // Two loops of one name are told apart by their ids.
    const twins = await page.$$eval('.hot-link', (links) => links.map((link) => link.querySelector('.hot-name').textContent).filter((text) => text.startsWith('loop 2c')));
    assert.deepEqual(twins.sort(), ['loop 2c in BZ2_compressBlock at compress.c:120 (id 139)', 'loop 2c in BZ2_compressBlock at compress.c:120 (id 19)']);
    // The full window names the block.
    await page.click('.pic-map >> nth=0 >> button:has-text("Full window")');
    assert.equal(await page.textContent('.pic-full .pic-full-title'), 'loop 7 in ns::detail::apply_stencil_kernel_with_a_rather_long_name at src/stencil/jacobi-2d.c:57 (id 7)');
    assert.deepEqual(await cutNames(page, '.pic-full-title'), [], label);
    await shot(page, 'glance-full-window-' + label);
    await page.keyboard.press('Escape');
    await shot(page, 'glance-names-' + label);
    await close(page);

    const compare = await open(comparisonDir, size);
    assert.deepEqual(await cutNames(compare, NAME_PARTS), [], label + ' comparison');
    await close(compare);
  }
});

test('zoom keeps the cell under the pointer, and + keeps the middle; axis labels are whole', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await open(reportDir, size, { hash: '#block=6' });
    const frame = page.locator('.pic-map .pic-frame').first();
    await frame.scrollIntoViewIfNeeded();
    const box = await frame.boundingBox();
    const at = { x: box.x + box.width * 0.7, y: box.y + box.height * 0.3 };
    const cellUnder = (point) =>
      page.$eval(
        '.pic-map',
        (figure, p) => {
          const rect = figure.viewer.canvas.getBoundingClientRect();
          return figure.viewer.cellAt(p.x - rect.left, p.y - rect.top);
        },
        point
      );
    await page.mouse.move(at.x, at.y);
    const cell = await cellUnder(at);
    for (let step = 0; step < 3; step++) {
      const zoom = await page.$eval('.pic-map', (figure) => figure.dataset.zoom);
      await page.mouse.wheel(0, -100);
      await page.waitForFunction((old) => document.querySelector('.pic-map').dataset.zoom !== old, zoom);
      assert.deepEqual(await cellUnder(at), cell, label + ' after ' + (step + 1) + ' steps of the wheel');
    }
    // "+" zooms around the middle of the view.
    const middle = async () => {
      const b = await frame.boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };
    const centre = await cellUnder(await middle());
    await page.click('.pic-map >> nth=0 >> button[aria-label="Zoom in"]');
    const moved = await cellUnder(await middle());
    assert.ok(Math.abs(moved.c - centre.c) <= 1 && Math.abs(moved.r - centre.r) <= 1, label + ' ' + JSON.stringify([centre, moved]));
    // Every tick label lies whole inside the strip beside the map.
    const clipped = await page.$$eval('.pic-map .tick', (ticks) =>
      ticks
        .map((tick) => {
          const strip = tick.parentElement.getBoundingClientRect();
          const r = tick.getBoundingClientRect();
          const across = tick.parentElement.classList.contains('x-ticks');
          const inside = across ? r.left >= strip.left - 1 && r.right <= strip.right + 1 && r.bottom <= strip.bottom + 1 : r.top >= strip.top - 1 && r.bottom <= strip.bottom + 1;
          return inside ? null : tick.textContent;
        })
        .filter(Boolean)
    );
    assert.deepEqual(clipped, [], label);
    // The readout lies below the colour scale, over nothing.
    await page.mouse.move(at.x, at.y);
    const overlap = await page.$eval('.pic-map', (figure) => {
      const readout = figure.querySelector('.pic-readout').getBoundingClientRect();
      return ['.pic-scale', '.x-title', '.x-ticks', '.pic-frame'].filter((part) => {
        const r = figure.querySelector(part).getBoundingClientRect();
        return r.bottom > readout.top + 0.5 && r.top < readout.bottom - 0.5;
      });
    });
    assert.deepEqual(overlap, [], label);
    await shot(page, 'glance-zoomed-' + label);
    await close(page);
  }
});

// The cells of `m` added up over the layout of `grid` (the page's grid of a
// re-laid map: column i a row of the map, row j a column): by address.
function laidOver(m, grid) {
  const rowStarts = grid.edges1.map(BigInt);
  const step = BigInt(grid.edges2[1]);
  const side = BigInt(grid.width);
  const cells = new Array(grid.width * grid.height).fill(0n);
  for (let i = 0; i < 8; i++) {
    for (let j = 0; j < 8; j++) {
      const v = m.cells[i * 8 + j];
      if (!v) continue;
      const address = m.edges1[i] + BigInt(j) * (m.edges2[1] - m.edges2[0]);
      const row = rowStarts.findIndex((start) => start <= address && address < start + side * step);
      assert.ok(row >= 0, 'no row holds 0x' + address.toString(16));
      const column = Number((address - rowStarts[row]) / step);
      cells[row + grid.width * column] += v;
    }
  }
  return cells.map(String);
}

test('a pair of maps with different cell sizes: laid out alike, with a difference map', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await open(comparisonDir, size);
    // diff's printed order: matched blocks by change, then one-file blocks.
    const list = await page.$$eval('.cmp-row', (rows) =>
      rows.map((row) => [row.querySelector('.cmp-row-name').textContent, row.querySelector('.cmp-row-change').textContent, row.querySelector('.cmp-row-total').textContent])
    );
    assert.deepEqual(list, [
      ['loop 4 in kernel_gemm at gemm.cpp:120', '+20', '45'],
      ['root', 'no change', '1'],
      ['loop 9 in kernel_gemm at gemm.cpp:140', 'no change', '1,047'],
      ['loop 6 in kernel_gemm at gemm.cpp:150', 'no change', '30'],
      ['loop 5 in init_array at gemm.cpp:60', 'gone', '5,000'],
      ['loop 7 in print_array at gemm.cpp:90', 'new', '9,000'],
    ]);
    // The first view: the first block of the list; its changed width first.
    assert.deepEqual(await page.$$eval('.cmp-map-row', (rows) => rows.map((row) => row.dataset.key)), ['8', '1', '2', '4']);
    await page.locator('.cmp-row', { hasText: 'loop 9' }).click();
    await page.waitForFunction(() => document.querySelector('#cmp-detail .detail-name')?.textContent.startsWith('loop 9'));
    await page.waitForSelector('#cmp-maps[data-state="ready"]');
    const sides = await page.$$eval('#cmp-maps .pic', (list) => list.map((f) => ['before', 'after', 'diff'].find((s) => f.classList.contains('pic-' + s))));
    assert.deepEqual(sides, ['before', 'after', 'diff'], label);
    assert.equal(
      await page.textContent('.cmp-relaid'),
      'Both maps are laid out again over the memory either run touched, so that a cell is the same memory in both: after’s cells of 256 bytes were merged 2 to one (one cell now covers 512 bytes).'
    );
    const grids = await page.$eval('#cmp-maps .pic-diff', (figure) => {
      const g = figure.viewer.grid;
      const text = (grid) => Array.from(grid.values, String);
      return { width: g.width, height: g.height, edges1: g.before.edges1, edges2: g.before.edges2, before: text(g.before), after: text(g.after), diff: text(g) };
    });
    const expectedBefore = laidOver(LOOP9_BEFORE, grids);
    const expectedAfter = laidOver(LOOP9_AFTER, grids);
    assert.deepEqual(grids.before, expectedBefore, label + ' before');
    assert.deepEqual(grids.after, expectedAfter, label + ' after');
    assert.deepEqual(
      grids.diff,
      expectedAfter.map((a, at) => String(BigInt(a) - BigInt(expectedBefore[at]))),
      label + ' difference'
    );
    // Cells of both runs on one scale, and a readout in both runs' counts.
    const scales = await page.$$eval('#cmp-maps .pic', (list) => list.map((f) => JSON.parse(f.querySelector('.pic-scale').dataset.ends)));
    assert.deepEqual(scales[0], scales[1]);
    await shot(page, 'glance-compare-' + label);
    // A block whose maps did not change: one word on the difference scale.
    await page.locator('.cmp-row', { hasText: 'loop 6' }).click();
    await page.waitForFunction(() => document.querySelector('#cmp-detail .detail-name')?.textContent.startsWith('loop 6'));
    await page.waitForSelector('#cmp-maps[data-state="ready"]');
    assert.deepEqual(await page.$eval('#cmp-maps .pic-diff .pic-scale', (s) => JSON.parse(s.dataset.ends)), ['no cell changed']);
    // The figures say reads and writes, as the report pages do.
    assert.doesNotMatch(await page.textContent('#cmp-figures'), /\bloads?\b|\bstores?\b/);
    await close(page);
  }
});

test("a report's compare.html says that the folder holds a single report", async () => {
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.join(reportDir, 'compare.html')).href);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  assert.equal(await page.textContent('#fatal h2'), 'This folder holds a single report');
  assert.equal(await page.getAttribute('#fatal a', 'href'), 'index.html');
  await page.close();
});

test('a block with one map shows it once, without a combined map', async () => {
  const page = await open(reportDir, SIZES[0], { hash: '#block=5' });
  assert.equal(await page.locator('.pic-map').count(), 1);
  assert.equal(await page.locator('.pic-combined').count(), 0);
  await close(page);
});
