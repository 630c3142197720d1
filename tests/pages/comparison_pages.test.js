'use strict';
// The pages of `zemloclient diff <before> <after> <output folder>` in
// headless Chromium, opened from the disk: both files' maps side by side on
// one scale, the difference map where the layouts agree, both maps with
// their own axes where they do not, and a block found in one file only.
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
const BINARY_DIR = process.env.ZEMLO_BINARY_DIR || path.join(SOURCE_DIR, 'build');
const CLIENT = process.env.ZEMLO_CLIENT || path.join(BINARY_DIR, 'stage/bin/zemloclient');
const RESULTGEN = process.env.ZEMLO_RESULTGEN || path.join(BINARY_DIR, 'tools/zemlo_resultgen');

// A 4 × 4 map of the given cells ([i, j, counter]) over rows at `base`.
function map(addrSize, base, entries) {
  const cells = new Array(16).fill(0);
  for (const [i, j, v] of entries) cells[i * 4 + j] = v;
  return { addr_size: addrSize, side: 4, cells, edges1: [0, 1, 2, 3].map((r) => base + 64 * r), edges2: [0, 16, 32, 48] };
}

function block(id, name, maps, children = []) {
  return { id, type: 0, name, instances: 4, instructions: 100, maps, children };
}

// The loop "same layout" changes its counters in place; "moved" touches
// other memory after; "new" is in the after file only; "gone" in the
// before file only.
const BEFORE = block(1, 'root', [], [
  block(2, 's loop same layout', [map(8, 4096, [[0, 0, 10], [1, 1, 5], [2, 2, 9], [3, 3, 1]])]),
  block(3, 's loop moved', [map(4, 4096, [[0, 0, 10], [1, 1, 5]])]),
  block(4, 's loop gone', [map(8, 4096, [[0, 0, 1]])]),
]);
const AFTER = block(1, 'root', [], [
  block(12, 's loop same layout', [map(8, 4096, [[0, 0, 2], [1, 1, 5], [1, 3, 7], [2, 2, 9], [3, 3, 30]])]),
  block(13, 's loop moved', [map(4, 8192, [[0, 0, 10], [1, 1, 5]])]),
  block(14, 's loop new', [map(8, 4096, [[0, 0, 3]])]),
]);

let work;
let context;
let pages;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemlo-comparison-'));
  const files = [BEFORE, AFTER].map((tree, n) => fixture.makeResultFile(tree, path.join(work, n ? 'after.zres' : 'before.zres'), RESULTGEN));
  pages = path.join(work, 'pages');
  const run = spawnSync(CLIENT, ['diff', ...files, pages], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  context = await fixture.launchBrowser(chromium, CHROMIUM, path.join(work, 'profile'));
});

after(async () => {
  if (context) await context.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Opens the pages on the block named `name` and waits for its maps; any
// script error or request outside the folder fails the test at close().
async function openBlock(name) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('request', (request) => {
    if (!request.url().startsWith('file://') && !request.url().startsWith('data:')) problems.push('request: ' + request.url());
  });
  page.problems = problems;
  await page.goto(pathToFileURL(path.join(pages, 'index.html')).href);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  await page.locator('.cmp-row', { hasText: name.slice(2) }).first().click();
  await page.waitForFunction((wanted) => document.querySelector('#cmp-detail .detail-name')?.textContent === wanted, name.slice(2));
  await page.waitForSelector('#cmp-maps[data-state="ready"]');
  return page;
}

async function close(page) {
  const problems = page.problems;
  await page.close();
  assert.deepEqual(problems, []);
}

// Per map of the selected block: its side (before, after, diff), access
// width, scale ends and x ticks.
function figures(page) {
  return page.$$eval('#cmp-maps .pic', (list) =>
    list.map((figure) => ({
      side: ['before', 'after', 'diff'].find((side) => figure.classList.contains('pic-' + side)),
      key: figure.closest('.cmp-map-row').dataset.key,
      scale: JSON.parse(figure.querySelector('.pic-scale').dataset.ends),
      xTicks: [...figure.querySelectorAll('.x-ticks .tick')].map((t) => t.textContent),
      zoom: figure.dataset.zoom,
    }))
  );
}

// The colour of cell (i, j) of the n-th map, as its viewer draws it at one
// pixel per cell ("" where it is left clear).
function cellColour(page, n, i, j) {
  return page.$$eval(
    '#cmp-maps .pic',
    (list, [n, i, j]) => {
      const view = list[n].viewer;
      const rgba = view.cellCanvas.getContext('2d').getImageData(i, view.grid.height - 1 - j, 1, 1).data;
      return rgba[3] ? '#' + [...rgba.slice(0, 3)].map((v) => v.toString(16).padStart(2, '0')).join('') : '';
    },
    [n, i, j]
  );
}

async function readout(page, n, i, j) {
  const figure = page.locator('#cmp-maps .pic').nth(n);
  await figure.locator('.pic-frame').scrollIntoViewIfNeeded();
  const point = await figure.evaluate((f, [i, j]) => f.viewer.clientPoint(i, j), [i, j]);
  await page.mouse.move(point.x, point.y);
  return figure.locator('.pic-readout').textContent();
}

test('the list holds every block of both files in the order diff prints them, one-file blocks marked', async () => {
  const page = await openBlock('s loop same layout');
  const rows = await page.$$eval('.cmp-row', (list) =>
    list.map((row) => [row.querySelector('.cmp-row-name').textContent, row.dataset.status, row.querySelector('.cmp-badge').textContent, row.querySelector('.cmp-row-change').textContent, row.querySelector('.cmp-row-total').textContent])
  );
  // The blocks in both files by their change, then those of one file: the
  // change column holds changes only, the accesses column the totals.
  assert.deepEqual(rows, [
    ['loop same layout', 'matched', 'in both', '+28', '53'],
    ['root', 'matched', 'in both', 'no change', '0'],
    ['loop moved', 'matched', 'in both', 'no change', '15'],
    ['loop gone', 'before-only', 'before only', 'gone', '1'],
    ['loop new', 'after-only', 'after only', 'new', '3'],
  ]);
  assert.equal(await page.locator('#cmp-counts').textContent(), '3 blocks in both, 1 before only, 1 after only');
  await close(page);
});

test('a layout both maps share: before and after on one scale and zoom, and the difference map', async () => {
  const page = await openBlock('s loop same layout');
  const shown = await figures(page);
  assert.deepEqual(shown.map((f) => [f.side, f.key]), [['before', '8'], ['after', '8'], ['diff', '8']]);
  // One colour scale: the larger largest counter (30, after's) tops both.
  assert.deepEqual(shown[0].scale, shown[1].scale);
  assert.equal(shown[0].scale[2], 'm = 30');
  assert.equal(shown[0].zoom, shown[1].zoom);
  assert.equal(shown[1].zoom, shown[2].zoom);
  assert.deepEqual(shown[2].scale, ['−29 (fewer after)', '0', '+29 (more after)']);
  // After − before: a decrease purple, the largest increase the darkest
  // orange, an unchanged hit cell mid grey, an untouched one clear.
  const purple = await cellColour(page, 2, 0, 0); // 10 → 2
  const orange = await cellColour(page, 2, 3, 3); // 1 → 30
  const grey = await cellColour(page, 2, 1, 1); // 5 → 5
  const added = await cellColour(page, 2, 1, 3); // 0 → 7
  assert.equal(orange, '#7f3b08');
  assert.equal(grey, '#a6a6a6');
  assert.equal(await cellColour(page, 2, 0, 1), '');
  const rgb = (hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  const [pr, pg, pb] = rgb(purple);
  assert.ok(pb > pg && pr > pg, 'a decrease is purple, not ' + purple);
  const [ar, ag, ab] = rgb(added);
  assert.ok(ar > ab && ag > ab, 'an increase is orange, not ' + added);
  assert.equal(await readout(page, 2, 0, 0), 'i = 0, j = 0 (row at 0x1000, offset +0): before 10, after 2, change −8');
  assert.equal(await readout(page, 2, 3, 3), 'i = 3, j = 3 (row at 0x10c0, offset +48): before 1, after 30, change +29');
  // The figures of both files, with the change.
  const accesses = await page.$eval('#cmp-figures tr[data-measure="accesses"]', (row) => [...row.children].map((c) => c.textContent));
  assert.deepEqual(accesses, ['accesses', '25', '53', '+28', '+112.00 %']);
  await close(page);
});

test('layouts that differ: both maps laid out again over the memory either touched, with a difference map', async () => {
  const page = await openBlock('s loop moved');
  const shown = await figures(page);
  assert.deepEqual(shown.map((f) => f.side), ['before', 'after', 'diff']);
  // One layout: the rows of both runs, 0x1000 and 0x1040 before, 0x2000
  // and 0x2040 after, in ascending order; cells of 16 bytes as both had.
  assert.deepEqual(shown[0].xTicks, shown[1].xTicks);
  assert.ok(shown[0].xTicks.includes('0x1000') && shown[0].xTicks.includes('0x2000'), shown[0].xTicks.join(' '));
  assert.equal(
    await page.locator('.cmp-relaid').textContent(),
    'Both maps are laid out again over the memory either run touched, so that a cell is the same memory in both: before’s cells of 16 bytes were merged 4 to one, and after’s cells of 16 bytes were merged 4 to one (one cell now covers 64 bytes).'
  );
  assert.equal(await readout(page, 2, 0, 0), 'i = 0, j = 0 (row at 0x1000, offset +0): before 10, after 0, change −10');
  assert.equal(await readout(page, 2, 1, 0), 'i = 1, j = 0 (row at 0x2000, offset +0): before 0, after 10, change +10');
  await close(page);
});

for (const [name, side, other] of [
  ['s loop new', 'after', 'before'],
  ['s loop gone', 'before', 'after'],
]) {
  test(`a block in the ${side} file only is shown as such, with its own maps`, async () => {
    const page = await openBlock(name);
    assert.match(await page.locator('#cmp-status.cmp-only').textContent(), new RegExp('^Only in the ' + side + ' file'));
    assert.deepEqual((await figures(page)).map((f) => f.side), [side]);
    assert.equal(await page.locator('.cmp-no-map').textContent(), 'No map of this width ' + other + '.');
    const missing = side === 'after' ? 1 : 2; // the column of the other file
    const figuresRows = await page.$$eval('#cmp-figures tbody tr', (list, at) => list.map((row) => row.children[at].textContent), missing);
    assert.ok(figuresRows.every((text) => text === '–'));
    await close(page);
  });
}
