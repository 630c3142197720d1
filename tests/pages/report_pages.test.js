'use strict';
// The report pages in headless Chromium, opened from the disk like a user
// opens a report, and over HTTP where the difference matters.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { pathToFileURL } = require('node:url');
const fixture = require('./report_fixture.js');
const { serveFolder } = require('./static_server.js');

const CHROMIUM = process.env.ZEMLO_CHROMIUM || '/usr/bin/chromium';
const SOURCE_DIR = process.env.ZEMLO_SOURCE_DIR || path.resolve(__dirname, '../..');
const ARTIFACTS = process.env.ZEMLO_ARTIFACTS || path.join(__dirname, 'artifacts');
const BINARY_DIR = process.env.ZEMLO_BINARY_DIR || path.join(SOURCE_DIR, 'build');
const CLIENT = process.env.ZEMLO_CLIENT || path.join(BINARY_DIR, 'stage/bin/zemloclient');
const RESULTGEN = process.env.ZEMLO_RESULTGEN || path.join(BINARY_DIR, 'tools/zemlo_resultgen');
const BIG_TREE = 100000;
const DEEP_CHAIN = 3000;

let work;
let context;
let server;
const reports = {};

function makeReport(name, tree) {
  return fixture.makeReport(tree, path.join(work, name), { client: CLIENT, resultgen: RESULTGEN });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemlo-pages-'));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  reports.small = makeReport('small', fixture.smallTree());
  reports.big = makeReport('big', fixture.bigTree(BIG_TREE));
  reports.chain = makeReport('chain', fixture.chainTree(DEEP_CHAIN));
  reports.showcase = makeReport('showcase', fixture.showcaseTree());
  reports.hot = makeReport('hot', fixture.hotTree());
  reports.matmul = makeReport('matmul', fixture.matmulTree());
  server = await serveFolder(work);
  context = await fixture.launchBrowser(chromium, CHROMIUM, path.join(work, 'profile'));
});

after(async () => {
  if (context) await context.close();
  if (server) await server.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Opens a report and fails the test on any script error or any request that
// leaves the report folder.
async function open(report, { http = false, ready = true, hash = '' } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('request', (request) => {
    const url = request.url();
    const inside = http ? url.startsWith(server.url) : url.startsWith('file://');
    if (!inside && !url.startsWith('data:') && !url.startsWith('blob:')) problems.push('request: ' + url);
  });
  page.problems = problems;
  // These checks compare the maps with the picture files: they read them
  // in the pictures' own colours, on a linear scale (the first time this
  // page loads; a choice made in the test stays).
  await page.addInitScript((colours) => {
    if (sessionStorage.getItem('zemlo-test-colours')) return;
    sessionStorage.setItem('zemlo-test-colours', '1');
    localStorage.setItem('zemlo.colours', colours);
  }, JSON.stringify({ palette: 'hit', log: false }));
  const url = http
    ? server.url + path.basename(report) + '/index.html'
    : pathToFileURL(path.join(report, 'index.html')).href;
  await page.goto(url + hash);
  if (ready) await page.waitForSelector('body[data-ready]', { state: 'attached', timeout: 180000 });
  return page;
}

async function close(page, expectedProblems = []) {
  const problems = page.problems.filter((p) => !expectedProblems.some((e) => p.includes(e)));
  await page.close();
  assert.deepEqual(problems, []);
}

function rows(page) {
  return page.$$eval('#tree .row', (list) =>
    list
      .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
      .map((row) => ({
        name: row.querySelector('.name').textContent,
        kind: row.querySelector('.kind').title,
        level: row.getAttribute('aria-level'),
        expanded: row.getAttribute('aria-expanded'),
        selected: row.getAttribute('aria-selected') === 'true',
        context: row.classList.contains('context'),
        numbers: [...row.querySelectorAll('.col-num')].map((cell) => cell.textContent),
      }))
  );
}

async function names(page) {
  return (await rows(page)).map((row) => row.name);
}

async function rowByName(page, name) {
  const handle = await page.evaluateHandle(
    (wanted) => [...document.querySelectorAll('#tree .row')].find((row) => row.querySelector('.name').textContent === wanted),
    name
  );
  assert.ok(await handle.evaluate((row) => !!row), 'no row named ' + name);
  return handle.asElement();
}

async function selectByName(page, name) {
  // A locator finds the row again if the lazy tree redraws it (after a
  // resize, say) between finding and clicking.
  const row = page.locator('#tree .row').filter({ has: page.locator('.name').getByText(name, { exact: true }) });
  await row.first().click();
  await page.waitForFunction((wanted) => document.querySelector('.detail-name')?.textContent === wanted, name);
}

// The small report opened at its root, as most checks want it.
function openRoot(report, options = {}) {
  return open(report, { ...options, hash: '#block=1' });
}

async function counters(page) {
  return page.$$eval('.counters tr', (list) => Object.fromEntries(list.map((tr) => [tr.dataset.counter, tr.querySelector('td').textContent])));
}

// Waits until the detail pane's maps are drawn (or shown as placeholders).
async function pictures(page) {
  await page.waitForFunction(() => {
    const box = document.querySelector('#detail .pictures');
    return !box || box.dataset.state !== 'loading';
  });
  await page.waitForFunction(() => [...document.querySelectorAll('.pic')].every((f) => f.dataset.state !== 'loading'));
  return page.$$eval('.pic', (figures) =>
    figures.map((figure) => {
      const canvas = figure.querySelector('canvas.pic-canvas');
      return {
        caption: figure.querySelector('figcaption').textContent,
        combined: figure.classList.contains('pic-combined'),
        state: figure.dataset.state,
        file: figure.querySelector('.pic-download')?.getAttribute('download') || '',
        cells: figure.dataset.width ? [Number(figure.dataset.width), Number(figure.dataset.height)] : null,
        shown: canvas ? [canvas.clientWidth, canvas.clientHeight] : null,
        zoom: figure.dataset.zoom ? Number(figure.dataset.zoom) : null,
        placeholder: figure.querySelector('.pic-missing')?.textContent || null,
        xTicks: [...figure.querySelectorAll('.x-ticks .tick')].map((t) => t.textContent),
        yTicks: [...figure.querySelectorAll('.y-ticks .tick')].map((t) => t.textContent),
        axes: [...figure.querySelectorAll('.axis-title')].map((t) => t.textContent),
        scale: figure.querySelector('.pic-scale') ? JSON.parse(figure.querySelector('.pic-scale').dataset.ends) : null,
        cellsNote: figure.querySelector('.pic-cells')?.textContent || null,
      };
    })
  );
}

// The RGBA of canvas pixel (x, y) of the n-th map viewer.
function canvasPixel(page, n, x, y) {
  return page.evaluate(
    ([n, x, y]) => [...document.querySelectorAll('.pic canvas.pic-canvas')][n].getContext('2d').getImageData(x, y, 1, 1).data.join(','),
    [n, x, y]
  );
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

test('the root and its children appear with their counters and subtree totals', async () => {
  const page = await openRoot(reports.small);
  // Columns: instances, instructions, maps, hits of the block's own maps,
  // hits with every block below. Large counts read 18.4 E, never 1.84e19.
  assert.deepEqual((await rows(page)).slice(0, 6), [
    { name: 'root', kind: 'site', level: '1', expanded: 'true', selected: true, context: false, numbers: ['1', '500', '2', '1,528', '9.0 P'] },
    { name: 'worker', kind: 'task', level: '2', expanded: 'false', selected: false, context: false, numbers: ['4', '100', '1', '12', '19'] },
    {
      name: '<b>bold</b> & <img src=x onerror="window.__pwned=1">',
      kind: 'site',
      level: '2',
      expanded: null,
      selected: false,
      context: false,
      numbers: ['2', '3,000', '0', '0', '0'],
    },
    { name: 'mystery', kind: 'unknown', level: '2', expanded: null, selected: false, context: false, numbers: ['9', '7', '2', '5', '5'] },
    { name: 'zeta2', kind: 'task', level: '2', expanded: null, selected: false, context: false, numbers: ['1', '18.4 E', '0', '0', '0'] },
    { name: 'zeta', kind: 'task', level: '2', expanded: null, selected: false, context: false, numbers: ['3', '18.4 E', '1', '9.0 P', '9.0 P'] },
  ]);
  // The exact value is on hover.
  assert.equal(await page.getAttribute('#row-0 .col-subtree', 'title'), '9,007,199,254,742,545 hits with all blocks below, added up');
  // A file that does not say that blocks include their nested blocks: the
  // columns are the sums they always were, and named so.
  assert.deepEqual(await page.$$eval('.tree-header span', (cells) => cells.map((c) => c.textContent)), ['Block', 'Inst.', 'Instr.', 'Maps', 'Hits', 'Σ below']);
  assert.equal(await page.textContent('#match-count'), '7 blocks');
  // The root's detail: counters exact to the last digit.
  assert.deepEqual(await counters(page), {
    id: '1',
    kind: 'site',
    instances: '1',
    instructions: '500',
    maps: '2',
    hits: '1,528',
    subtree: '9,007,199,254,742,545',
    children: '5',
    depth: '0',
  });
  await shot(page, 'tree-1280x800');
  await selectByName(page, 'zeta');
  assert.equal((await counters(page)).instructions, '18,446,744,073,709,551,615');
  assert.equal((await counters(page)).hits, '9,007,199,254,740,993');
  await close(page);
});

test('selecting a block shows its path, counters and maps', async () => {
  const page = await openRoot(reports.small);
  await (await rowByName(page, 'worker')).$('.toggle').then((toggle) => toggle.click());
  assert.deepEqual((await names(page)).slice(0, 4), ['root', 'worker', 'inner loop', '<b>bold</b> & <img src=x onerror="window.__pwned=1">']);
  await selectByName(page, 'inner loop');
  assert.deepEqual(await page.$$eval('#path li', (items) => items.map((li) => li.textContent)), ['root', 'worker', 'inner loop']);
  assert.deepEqual(await counters(page), {
    id: '5',
    kind: 'site',
    instances: '40',
    instructions: '90',
    maps: '1',
    hits: '7',
    subtree: '7',
    children: '0',
    depth: '2',
  });
  const shown = await pictures(page);
  // One map: no combined map, which would repeat it.
  assert.equal(shown.length, 1);
  const [map] = shown;
  assert.equal(map.caption, 'Access width 4 · 7 hits');
  assert.equal(map.file, 'block-5_addr-4.png');
  assert.equal(map.state, 'loaded');
  assert.deepEqual(map.cells, [16, 16]); // the map's side
  // Fitted: a whole number of screen pixels per cell, as large as fits.
  assert.ok(Number.isInteger(map.zoom) && map.zoom >= 8, 'zoom ' + map.zoom);
  assert.deepEqual(map.shown, [16 * map.zoom, 16 * map.zoom]);
  assert.equal(map.xTicks[0], '0');
  assert.equal(map.yTicks[0], '0');
  const step = Number(map.xTicks[1]);
  assert.deepEqual(map.xTicks, Array.from({ length: 16 / step }, (_, k) => String(k * step)));
  assert.deepEqual(map.axes, ['j ↑', 'i →']); // no edge-list values here
  // The path leads back up.
  await page.locator('#path button', { hasText: /^root$/ }).click();
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'root');
  await shot(page, 'detail-root');
  await selectByName(page, 'inner loop');
  await shot(page, 'detail-inner-loop');
  await close(page);
});

test('the legend says what the colours, axes and access widths mean', async () => {
  const page = await openRoot(reports.small);
  const legend = await page.$('#legend');
  assert.ok(await legend.isVisible());
  const text = await legend.textContent();
  for (const phrase of [
    'Not hit',
    'transparent',
    '(0, 0, 127)',
    '(255, 0, 127)',
    // Level 0 is every counter below m ÷ 255, not just the smallest one.
    'holds every counter below m ÷ 255, not only the smallest one',
    'its own largest counter',
    'first index i',
    'second index j',
    'Access width: a block has one hit map per access width',
  ]) {
    assert.ok(text.includes(phrase), 'legend lacks ' + phrase);
  }
  const ramp = await page.$eval('.ramp', (el) => getComputedStyle(el).backgroundImage);
  assert.match(ramp, /rgb\(0, 0, 127\).*rgb\(255, 0, 127\)/);
  await close(page);
});

test('children sort by each key, exactly for 64-bit counters', async () => {
  const page = await openRoot(reports.small);
  const bold = '<b>bold</b> & <img src=x onerror="window.__pwned=1">';
  const cases = [
    ['order', null, ['worker', bold, 'mystery', 'zeta2', 'zeta']],
    // Hits with all blocks below, and of the block's own maps.
    ['hits', null, ['zeta', 'worker', 'mystery', bold, 'zeta2']],
    ['own', null, ['zeta', 'worker', 'mystery', bold, 'zeta2']],
    // 2^64 - 1 and 2^64 - 2 are one double apart from nothing: only exact
    // comparison puts zeta first.
    ['instructions', null, ['zeta', 'zeta2', bold, 'worker', 'mystery']],
    ['instances', null, ['mystery', 'worker', 'zeta', bold, 'zeta2']],
    ['name', null, [bold, 'mystery', 'worker', 'zeta', 'zeta2']],
    ['name', 'flip', ['zeta2', 'zeta', 'worker', 'mystery', bold]],
    // Ties keep the file order in both directions.
    ['hits', 'flip', [bold, 'zeta2', 'mystery', 'worker', 'zeta']],
  ];
  for (const [key, flip, expected] of cases) {
    if ((await page.inputValue('#sort-key')) !== key) await page.selectOption('#sort-key', key);
    if (flip) await page.click('#sort-direction');
    assert.deepEqual((await names(page)).slice(1), expected, 'sorted by ' + key + (flip ? ', flipped' : ''));
  }
  await close(page);
});

test('the filter keeps matching blocks and the path to them', async () => {
  const page = await openRoot(reports.small);
  const view = async () => (await rows(page)).map((row) => (row.context ? '(' + row.name + ')' : row.name));
  await page.fill('#filter-text', 'LOOP');
  await page.waitForFunction(() => document.querySelector('#match-count').textContent.startsWith('1 of'));
  assert.deepEqual(await view(), ['(root)', '(worker)', 'inner loop']);
  assert.equal(await page.textContent('#match-count'), '1 of 7 blocks match');
  await shot(page, 'filter-loop');
  await page.uncheck('#kind-site');
  assert.deepEqual(await view(), []);
  assert.ok(await page.isVisible('.tree-empty'));
  await page.fill('#filter-text', '');
  await page.waitForFunction(() => document.querySelector('#match-count').textContent.startsWith('4 of'));
  assert.deepEqual(await view(), ['(root)', 'worker', 'mystery', 'zeta2', 'zeta']);
  await page.uncheck('#kind-task');
  assert.deepEqual(await view(), ['(root)', 'mystery']);
  await page.check('#kind-site');
  await page.check('#kind-task');
  assert.equal(await page.textContent('#match-count'), '7 blocks');
  assert.deepEqual(await view(), ['root', 'worker', '<b>bold</b> & <img src=x onerror="window.__pwned=1">', 'mystery', 'zeta2', 'zeta']);

  // A block selected while filtering stays open and selected when the filter
  // is cleared.
  await page.fill('#filter-text', 'inner');
  await page.waitForFunction(() => document.querySelector('#match-count').textContent.startsWith('1 of'));
  await selectByName(page, 'inner loop');
  await page.fill('#filter-text', '');
  await page.waitForFunction(() => document.querySelector('#match-count').textContent === '7 blocks');
  const after = await rows(page);
  assert.deepEqual(after.map((row) => row.name).slice(0, 3), ['root', 'worker', 'inner loop']);
  assert.ok(after.find((row) => row.name === 'inner loop').selected);
  await close(page);
});

test('the filter finds a block by its id', async () => {
  const page = await openRoot(reports.small);
  const view = async () => (await rows(page)).map((row) => (row.context ? '(' + row.name + ')' : row.name));
  for (const [text, expected, count] of [
    ['5', ['(root)', '(worker)', 'inner loop'], '1 of 7 blocks match'],
    ['6', ['(root)', 'zeta'], '1 of 7 blocks match'],
    ['05', ['(root)', '(worker)', 'inner loop'], '1 of 7 blocks match'],
    ['zeta', ['(root)', 'zeta2', 'zeta'], '2 of 7 blocks match'],
  ]) {
    await page.fill('#filter-text', text);
    await page.waitForFunction((wanted) => document.querySelector('#match-count').textContent === wanted, count);
    assert.deepEqual(await view(), expected, 'find ' + text);
  }
  await close(page);
});


test('a name holding markup is shown literally', async () => {
  const page = await openRoot(reports.small);
  const name = '<b>bold</b> & <img src=x onerror="window.__pwned=1">';
  await selectByName(page, name);
  assert.equal(await page.textContent('.detail-name'), name);
  assert.equal(await page.textContent('#path .path-here'), name);
  assert.equal(await page.$$eval('#tree b, #detail b, #path b, #tree img, #path img', (found) => found.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.textContent('.no-maps'), 'This block has no hit maps.');
  await close(page);
});

test('a hit map of side 0 shows a placeholder, never a broken image', async () => {
  const page = await openRoot(reports.small);
  await selectByName(page, 'mystery');
  const shown = await pictures(page);
  assert.deepEqual(
    shown.map((p) => [p.caption, p.state, p.cells, p.placeholder]),
    [
      ['Access width 4 · 0 hits', 'missing', null, 'No picture: a hit map of side 0 has no cells, so it has no picture.'],
      ['Access width 16 · 5 hits', 'loaded', [2, 2], null],
      ['All hit maps combined', 'missing', null, 'No combined picture: the hit maps of this block have no cells.'],
    ]
  );
  const broken = await page.$$eval('img', (imgs) => imgs.filter((img) => img.complete && img.naturalWidth === 0).length);
  assert.equal(broken, 0);
  await shot(page, 'placeholder');
  await close(page);
});

test('the arrow keys walk the tree', async () => {
  const page = await openRoot(reports.small);
  const selected = async () => (await rows(page)).find((row) => row.selected)?.name;
  await page.focus('#tree');
  const steps = [
    ['ArrowDown', 'worker'],
    ['ArrowRight', 'worker'], // opens
    ['ArrowRight', 'inner loop'],
    ['ArrowLeft', 'worker'], // to the parent
    ['ArrowLeft', 'worker'], // closes
    ['ArrowDown', '<b>bold</b> & <img src=x onerror="window.__pwned=1">'],
    ['End', 'zeta'],
    ['ArrowUp', 'zeta2'],
    ['Home', 'root'],
    ['ArrowLeft', 'root'], // closes the root
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.equal(await selected(), expected, 'after ' + key);
    assert.equal(await page.textContent('.detail-name'), expected);
  }
  assert.deepEqual(await names(page), ['root']);
  assert.equal(await page.getAttribute('#tree', 'aria-activedescendant'), 'row-0');
  await close(page);
});

// The root's address-size-8 map: (0,0) = 1, (2,1) = 1000, (1,3) = 500.
const CELLS = [
  [1, 3, 'i = 1, j = 3: 500 hits, 50.0 % of the largest counter (1,000), level 127 of 255'],
  [2, 1, 'i = 2, j = 1: 1,000 hits, 100.0 % of the largest counter (1,000), level 255 of 255'],
  [0, 0, 'i = 0, j = 0: 1 hit, 0.1 % of the largest counter (1,000), level 0 of 255'],
  [3, 0, 'i = 3, j = 0: not hit (counter 0)'],
];

// Points at cell (i, j) of the n-th map viewer and returns its readout.
async function pointAt(page, n, i, j) {
  const figure = page.locator('.pic').nth(n);
  await figure.locator('.pic-frame').scrollIntoViewIfNeeded();
  const point = await figure.evaluate((f, [i, j]) => f.viewer.clientPoint(i, j), [i, j]);
  await page.mouse.move(point.x, point.y);
  return figure.locator('.pic-readout').textContent();
}

for (const http of [false, true]) {
  test(`the readout gives a cell's exact count (${http ? 'HTTP' : 'from the disk'})`, async () => {
    const page = await openRoot(reports.small, { http });
    await pictures(page);
    for (const [i, j, text] of CELLS) assert.equal(await pointAt(page, 0, i, j), text);
    // Keyboard: focus starts at (0, 0); Up moves j, Right moves i.
    await page.mouse.move(0, 0);
    await page.focus('.pic-map .pic-frame');
    const readout = () => page.locator('.pic-map .pic-readout').first().textContent();
    assert.equal(await readout(), CELLS[2][2]);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    assert.equal(await readout(), CELLS[1][2]);
    // A counter above 2^53 is shown to the last digit.
    await selectByName(page, 'zeta');
    await pictures(page);
    assert.equal(
      await pointAt(page, 0, 1, 0),
      'i = 1, j = 0: 9,007,199,254,740,993 hits, 100.0 % of the largest counter (9,007,199,254,740,993), level 255 of 255'
    );
    assert.equal(await page.$$eval('input[type=file]', (inputs) => inputs.length), 0);
    if (!http) await shot(page, 'readout-from-disk');
    await close(page);
  });
}

test('a report written without the page data files shows its pictures', async () => {
  // As zemloclient wrote reports before js/tree.js and js/maps/.
  const old = path.join(work, 'small-old');
  fs.cpSync(reports.small, old, { recursive: true });
  fs.rmSync(path.join(old, 'js', 'maps'), { recursive: true });
  fs.rmSync(path.join(old, 'js', 'tree.js'));
  const page = await open(old, { hash: '#block=1' });
  const shown = await pictures(page);
  assert.deepEqual(
    shown.map((p) => [p.caption, p.state]),
    [
      ['Access width 8 · 1,521 hits', 'loaded'],
      ['Access width 64 · 7 hits', 'loaded'],
      ['All hit maps combined', 'loaded'],
    ]
  );
  const images = await page.$$eval('.pic img', (list) => list.map((img) => [img.getAttribute('src'), img.naturalWidth, img.clientWidth]));
  assert.deepEqual(
    images.map(([src, natural]) => [src, natural]),
    [
      ['hmaps/block-1_addr-8.png', 4],
      ['hmaps/block-1_addr-64.png', 4],
      ['hmaps/block-1_combined.png', 4],
    ]
  );
  assert.ok(images.every(([, natural, shownWidth]) => shownWidth % natural === 0 && shownWidth >= natural), JSON.stringify(images));
  await close(page);
});

test('the hottest block is found, opened and selected on load', async () => {
  const page = await open(reports.hot);
  assert.match(page.url(), /#block=9$/);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => row.name),
    ['root', 'first', 'last', 'outer', 'middle', 'hot loop']
  );
  assert.ok(shown[5].selected);
  assert.deepEqual(shown[2].numbers, ['1', '5', '0', '0', '1.9 M']); // 'last' holds it all below
  assert.deepEqual(
    await page.$$eval('.hot-link', (links) => links.map((l) => l.querySelector('.hot-name').textContent)),
    ['hot loop', 'first', 'root']
  );
  assert.equal(await page.getAttribute('#overview-hits', 'data-exact'), '1900491');
  assert.equal(await page.textContent('#overview-blocks'), '6 blocks');
  // Nothing in this file says that counts nest: the totals are sums over
  // every block, and say so.
  assert.match(await page.textContent('#overview-note'), /^sums over all blocks/);
  assert.equal(await page.textContent('#overview-hits'), '1.9 M hits in all hit maps');
  // Sorting by hits brings the branch that holds it first.
  await page.selectOption('#sort-key', 'hits');
  assert.deepEqual((await names(page)).slice(0, 3), ['root', 'last', 'outer']);
  await page.click('.hot-link >> nth=1');
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'first');
  await close(page);
});

test('a side-512 map fitted to the window shows every hit line of a stride-8 pattern', async () => {
  const page = await open(reports.hot);
  const [map] = await pictures(page);
  assert.deepEqual(map.cells, [512, 512]);
  // Every eighth j of every i is hit: 64 lines across the picture. Read the
  // canvas back and find each line on screen.
  const found = await page.evaluate(() => {
    const figure = document.querySelector('.pic-map');
    const view = figure.viewer;
    const canvas = figure.querySelector('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rect = canvas.getBoundingClientRect();
    const lines = [];
    for (let j = 0; j < 512; j++) {
      const p = view.clientPoint(100, j);
      const x = Math.floor(p.x - rect.left);
      const y = Math.floor(p.y - rect.top);
      const alpha = data[(y * canvas.width + x) * 4 + 3];
      if (alpha) lines.push(j);
    }
    return { lines, width: canvas.width, height: canvas.height, zoom: view.z };
  });
  assert.ok(found.zoom === 1 || found.zoom < 1, 'fitted at ' + found.zoom);
  const expected = Array.from({ length: 64 }, (_, k) => k * 8);
  if (found.zoom === 1) assert.deepEqual(found.lines, expected);
  else assert.deepEqual([...new Set(found.lines.map((j) => j - (j % 8)))], expected);
  // Zooming in keeps one cell a square of whole pixels.
  await page.click('.pic-map button[aria-label="Zoom in"]');
  assert.ok(Number(await page.getAttribute('.pic-map', 'data-zoom')) > found.zoom);
  await shot(page, 'stride-512');
  await close(page);
});

test('axes carry the edge lists: row addresses in hex, byte offsets, the cell size', async () => {
  const page = await open(reports.hot);
  const [map] = await pictures(page);
  assert.deepEqual(map.axes, ['j ↑ · byte offset (edge list 2)', 'i → · row start address (edge list 1)']);
  assert.equal(map.xTicks[0], '0x7ffd00000000');
  assert.ok(map.xTicks.every((t) => /^0x7ffd[0-9a-f]{8}$/.test(t)), map.xTicks.join(' '));
  assert.equal(map.yTicks[0], '+0');
  assert.ok(map.yTicks.every((t) => /^\+[0-9,]+$/.test(t)), map.yTicks.join(' '));
  assert.equal(
    map.cellsNote,
    'Rows i start at 0x7ffd00000000…0x7ffd001ff000, 4,096 bytes apart; columns j at byte offsets 0…4,088: one cell covers 8 bytes.'
  );
  // At one pixel a cell, so that the pointer finds that one cell.
  await page.evaluate(() => document.querySelector('.pic-map').viewer.setZoom(1, 1, null));
  assert.equal(
    await pointAt(page, 0, 3, 16),
    'i = 3, j = 16 (row at 0x7ffd00003000, offset +128): 10 hits, 9.4 % of the largest counter (106), level 24 of 255'
  );
  await close(page);
});

// The viridis stops the pages interpolate between, for an independent check.
const VIRIDIS = ['#440154', '#472c7a', '#3b518b', '#2c718e', '#21908d', '#27ad81', '#5cc863', '#aadc32', '#fde725'];
function viridis(level) {
  const at = (level / 255) * (VIRIDIS.length - 1);
  const low = Math.min(VIRIDIS.length - 2, Math.floor(at));
  const t = at - low;
  const channel = (hex, c) => parseInt(hex.slice(1 + 2 * c, 3 + 2 * c), 16);
  return [0, 1, 2].map((c) => Math.round(channel(VIRIDIS[low], c) * (1 - t) + channel(VIRIDIS[low + 1], c) * t));
}

test('the colour and scale switches change the pixels as computed', async () => {
  const page = await openRoot(reports.small);
  await pictures(page);
  // Pixel of cell (i, j) on the first map's canvas.
  const pixel = async (i, j) => {
    const at = await page.evaluate(([i, j]) => {
      const figure = document.querySelector('.pic-map');
      const rect = figure.querySelector('canvas').getBoundingClientRect();
      const p = figure.viewer.clientPoint(i, j);
      return [Math.floor(p.x - rect.left), Math.floor(p.y - rect.top)];
    }, [i, j]);
    return canvasPixel(page, 0, at[0], at[1]);
  };
  // 500 of 1000: level 127 linear, ⌊ln 500 ÷ ln 1000 × 255⌋ = 229 log.
  // 1 of 1000: level 0 either way.
  const linear500 = 127;
  const log500 = Math.trunc((Math.log(500) / Math.log(1000)) * 255);
  assert.equal(log500, 229);
  assert.equal(await pixel(1, 3), `${linear500},0,127,255`);
  assert.equal(await pixel(3, 0), '0,0,0,0');
  await page.check('#log-scale');
  assert.equal(await pixel(1, 3), `${log500},0,127,255`);
  assert.equal(await pixel(0, 0), '0,0,127,255');
  assert.deepEqual((await pictures(page))[0].scale, ['1', '√m ≈ 32', 'm = 1,000']);
  await page.selectOption('#palette', 'viridis');
  assert.equal(await pixel(1, 3), [...viridis(log500), 255].join(','));
  await page.uncheck('#log-scale');
  assert.equal(await pixel(1, 3), [...viridis(linear500), 255].join(','));
  assert.equal(await pixel(2, 1), [...viridis(255), 255].join(','));
  assert.deepEqual((await pictures(page))[0].scale, ['1', 'm/2 = 500', 'm = 1,000']);
  await page.selectOption('#palette', 'cividis');
  assert.notEqual(await pixel(1, 3), [...viridis(linear500), 255].join(','));
  await shot(page, 'cividis');
  await page.selectOption('#palette', 'hit');
  assert.equal(await pixel(1, 3), `${linear500},0,127,255`);
  await close(page);
});

test('the maps drawn by the page match the PNG pictures html wrote, pixel for pixel', async () => {
  // Over HTTP, where the page may read the pictures' pixels to compare.
  const page = await open(reports.showcase, { http: true, hash: '#block=1' });
  const compare = () => page.evaluate(async () => {
    const found = [];
    for (const figure of document.querySelectorAll('.pic')) {
      const view = figure.viewer;
      // Pictures small enough to check cell by cell, each at one screen pixel
      // or more a cell.
      if (!view || !view.grid || view.grid.width * view.grid.height > 20000) continue;
      if (view.z < 1) view.setZoom(Math.max(1, view.zx), Math.max(1, view.zy), null);
      const file = figure.querySelector('.pic-download').getAttribute('download');
      const img = new Image();
      img.src = 'hmaps/' + file;
      await img.decode();
      const probe = document.createElement('canvas');
      probe.width = img.naturalWidth;
      probe.height = img.naturalHeight;
      const context = probe.getContext('2d');
      context.drawImage(img, 0, 0);
      const png = context.getImageData(0, 0, probe.width, probe.height).data;
      const { width, height } = view.grid;
      if (width !== probe.width || height !== probe.height) {
        found.push(file + ': size');
        continue;
      }
      for (let r = 0; r < height; r++) {
        for (let c = 0; c < width; c++) {
          const point = view.clientPoint(c, r);
          const rect = view.canvas.getBoundingClientRect();
          const shown = view.canvas.getContext('2d').getImageData(Math.floor(point.x - rect.left), Math.floor(point.y - rect.top), 1, 1).data;
          const at = ((height - 1 - r) * width + c) * 4;
          const same = shown[3] === 0 ? png[at + 3] === 0 : shown[0] === png[at] && shown[1] === png[at + 1] && shown[2] === png[at + 2] && png[at + 3] === 255;
          if (!same) found.push(`${file} (${c}, ${r}): page ${shown.join(',')} picture ${png.slice(at, at + 4).join(',')}`);
        }
      }
    }
    return found;
  });
  const compared = () => page.$$eval('.pic', (list) => list.filter((f) => f.viewer && f.viewer.grid && f.viewer.z >= 1).length);
  // The root's two maps (its combined map, 32 × 2048, is left out), then a
  // block's two maps and its combined map.
  await pictures(page);
  assert.deepEqual((await compare()).slice(0, 5), []);
  assert.equal(await compared(), 2);
  await page.evaluate(() => (location.hash = '#block=5'));
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'loop matmul.c:42');
  await pictures(page);
  assert.deepEqual((await compare()).slice(0, 5), []);
  assert.equal(await compared(), 3);
  await close(page);
});

test('the selected block is in the URL, restored on load and by back and forward', async () => {
  const page = await open(reports.small, { hash: '#block=5' });
  assert.equal(await page.textContent('.detail-name'), 'inner loop');
  assert.ok((await rows(page)).find((row) => row.name === 'inner loop').selected);
  await selectByName(page, 'mystery');
  assert.match(page.url(), /#block=4$/);
  await selectByName(page, 'zeta');
  assert.match(page.url(), /#block=6$/);
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'mystery');
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'inner loop');
  await page.goForward();
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'mystery');
  // An id that no block has leaves the page on the hottest block.
  const other = await open(reports.small, { hash: '#block=999' });
  assert.equal(await other.textContent('.detail-name'), 'zeta');
  await close(other);
  await close(page);
});

// The compared pictures in page order: the two titles, then a row per
// access width (a map, or a note that the block has none), then the two
// combined maps.
function compareLayout(page) {
  return page.$$eval('.pictures.compare > *', (nodes) =>
    nodes.map((node) => {
      if (node.classList.contains('compare-title')) return 'title: ' + node.textContent;
      if (node.classList.contains('compare-none')) return 'none: ' + node.textContent;
      if (node.classList.contains('pic')) return 'map: ' + node.dataset.key;
      return node.className;
    })
  );
}

test('two blocks compared side by side: maps paired by access width, at one zoom', async () => {
  const page = await open(reports.showcase, { hash: '#block=1' });
  await pictures(page);
  await page.click('#compare-button');
  await page.waitForSelector('.compare-hint');
  await page.click('#tree .row >> text=solver');
  await (await rowByName(page, 'solver')).$('.toggle').then((toggle) => toggle.click());
  await selectByName(page, 'loop matmul.c:42');
  await page.waitForSelector('.pictures.compare');
  const shown = await pictures(page);
  // The root has maps of widths 8 and 64, the loop of 8 and 16.
  assert.deepEqual(await compareLayout(page), [
    'compare-scale',
    'title: root (id 1)',
    'title: loop matmul.c:42 (id 5)',
    'map: 8',
    'map: 8',
    'map: 64',
    'none: No map of access width 64.',
    'none: No map of access width 16.',
    'map: 16',
    'map: combined',
    'map: combined',
  ]);
  const eights = shown.filter((p) => p.caption.startsWith('Access width 8 '));
  assert.equal(eights.length, 2);
  assert.equal(eights[0].zoom, eights[1].zoom);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.evaluate(() => document.querySelector('.pictures').scrollIntoView());
  await shot(page, 'compare');
  await page.click('#compare-button');
  await page.waitForFunction(() => !document.querySelector('.pictures.compare'));
  await close(page);
});

test('a map opens in the full window and closes with Escape', async () => {
  const page = await open(reports.hot);
  await pictures(page);
  const before = Number(await page.getAttribute('.pic-map', 'data-zoom'));
  await page.selectOption('#palette', 'cividis');
  await page.click('.pic-map button:text-is("Full window")');
  const box = await page.locator('.pic-map').boundingBox();
  assert.ok(box.width >= 1200 && box.height >= 750, 'full window: ' + JSON.stringify(box));
  assert.ok(Number(await page.getAttribute('.pic-map', 'data-zoom')) >= before);
  await shot(page, 'full-window');
  // As the README shows it: a larger window, zoomed in, a cell read out.
  await page.setViewportSize({ width: 1500, height: 1000 });
  await page.waitForFunction(() => document.querySelector('.pic-map').dataset.zoom === '1');
  // The browser may report the new size more than once, and each report fits
  // the map again: press + until the zoom holds at 3.
  const zoom = () => page.getAttribute('.pic-map', 'data-zoom');
  for (let presses = 0; presses < 20 && (await zoom()) !== '3'; ++presses) {
    await page.keyboard.press(Number(await zoom()) < 3 ? '+' : '-');
    await page.waitForTimeout(100);
  }
  assert.equal(await zoom(), '3');
  const point = await page.evaluate(() => document.querySelector('.pic-map').viewer.clientPoint(24, 200));
  await page.mouse.move(point.x, point.y);
  assert.match(await page.textContent('.pic-map .pic-readout'), /^i = 24, j = 200 \(row at 0x7ffd00018000, offset \+1,600\): /);
  await shot(page, 'readme-full-window');
  await page.keyboard.press('Escape');
  assert.ok(!(await page.$eval('.pic-map', (f) => f.classList.contains('pic-full'))));
  await close(page);
});

test('dark mode follows the system setting', async () => {
  const page = await openRoot(reports.small);
  await page.emulateMedia({ colorScheme: 'dark' });
  const background = await page.evaluate(() => getComputedStyle(document.querySelector('.tree-pane')).backgroundColor);
  assert.equal(background, 'rgb(28, 32, 39)');
  await shot(page, 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tree-pane')).backgroundColor), 'rgb(255, 255, 255)');
  await close(page);
});

test(`a tree of ${BIG_TREE} blocks opens with a bounded number of elements`, async () => {
  const page = await open(reports.big);
  await shot(page, 'big-tree');
  const elements = () => page.evaluate(() => document.getElementsByTagName('*').length);
  const setup = Number(await page.getAttribute('body', 'data-setup-ms'));
  // The page's own share; running js/data.js itself is up to the browser.
  assert.ok(setup < 5000, 'laying out the tree took ' + setup + ' ms');
  assert.ok((await elements()) < 1500, (await elements()) + ' elements');
  assert.equal(await page.textContent('#match-count'), '100,501 blocks');
  await page.focus('#tree');
  await page.keyboard.press('End');
  assert.equal((await rows(page)).find((row) => row.selected).name, 'block 99999');
  assert.ok((await elements()) < 1500);
  await page.selectOption('#sort-key', 'instances');
  await page.keyboard.press('Home');
  assert.deepEqual((await names(page)).slice(0, 3), ['root', 'block 99999', 'block 99998']);
  await page.fill('#filter-text', 'leaf 5000.');
  await page.waitForFunction(() => document.querySelector('#match-count').textContent.startsWith('5 of'));
  assert.deepEqual(await names(page), ['root', 'block 5000', 'leaf 5000.0', 'leaf 5000.1', 'leaf 5000.2', 'leaf 5000.3', 'leaf 5000.4']);
  assert.ok((await elements()) < 1500);
  await close(page);
});

test('a tree too deep for the script parser still opens', async () => {
  // Over HTTP the page reads the file as JSON, which has no depth limit.
  const served = await open(reports.chain, { http: true });
  await served.evaluate((depth) => window.ZemloViewer.app.view.select(depth - 1), DEEP_CHAIN);
  assert.equal(await served.textContent('.detail-name'), 'chain ' + (DEEP_CHAIN - 1));
  const trail = await served.$$eval('#path li', (items) => items.map((li) => li.textContent));
  assert.equal(trail.length, 3 + 1 + 8);
  assert.equal(trail[3], '… ' + (DEEP_CHAIN - 11) + ' more …');
  assert.ok((await served.evaluate(() => document.getElementsByTagName('*').length)) < 1500);
  await close(served);

  // From the disk the page reads js/tree.js, a JSON string without a depth
  // limit.
  const fromDisk = await open(reports.chain);
  await fromDisk.evaluate((depth) => window.ZemloViewer.app.view.select(depth - 1), DEEP_CHAIN);
  assert.equal(await fromDisk.textContent('.detail-name'), 'chain ' + (DEEP_CHAIN - 1));
  await close(fromDisk);

  // A report without js/tree.js runs js/data.js as a script, which cannot
  // run: the page says why and opens the file the user chooses.
  fs.rmSync(path.join(reports.chain, 'js', 'tree.js'));
  const page = await open(reports.chain, { ready: false });
  await page.waitForSelector('#fatal:not([hidden])');
  assert.match(await page.textContent('#fatal'), /could not run js\/data\.js/);
  await shot(page, 'too-deep');
  await page.setInputFiles('#fatal input[type=file]', path.join(reports.chain, 'js', 'data.js'));
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  assert.deepEqual(await names(page), ['root', 'chain 1']);
  await close(page, ['Maximum call stack size exceeded']);
});

test('the page fits 1280 × 800 and a narrow window', async () => {
  for (const [width, height, name] of [
    [1280, 800, 'wide'],
    [400, 800, 'narrow'],
  ]) {
    const page = await openRoot(reports.small);
    await page.setViewportSize({ width, height });
    await selectByName(page, 'worker');
    await pictures(page);
    await page.evaluate(() => document.querySelector('#tree').scrollIntoView());
    const layout = await page.evaluate(() => ({
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      tree: document.querySelector('#tree').getBoundingClientRect().height,
      rowsShown: document.querySelectorAll('#tree .row').length,
      pictureWidth: document.querySelector('.pic-frame').getBoundingClientRect().right,
    }));
    assert.ok(layout.overflow <= 0, name + ': the page scrolls sideways by ' + layout.overflow);
    assert.ok(layout.tree >= 200, name + ': tree only ' + layout.tree + ' px high');
    assert.ok(layout.pictureWidth <= width, name + ': picture sticks out');
    await shot(page, 'layout-' + name);
    await close(page);
  }
});

test('a report of a small program, as the docs show it', async () => {
  const page = await open(reports.showcase, { hash: '#block=1' });
  await (await rowByName(page, 'solver')).$('.toggle').then((toggle) => toggle.click());
  await selectByName(page, 'loop matmul.c:42');
  const shown = await pictures(page);
  assert.deepEqual(
    shown.map((p) => [p.state, p.cells]),
    [
      ['loaded', [32, 32]],
      ['loaded', [32, 32]],
      ['loaded', [32, 32 * 16]],
    ]
  );
  await page.evaluate(() => document.querySelector('#detail-pane').scrollTo(0, 0));
  await shot(page, 'report');
  // As the README shows it: opened on its own, the page goes to the hottest
  // block.
  const fresh = await open(reports.showcase);
  assert.equal(await fresh.textContent('.detail-name'), 'loop matmul.c:42');
  await pictures(fresh);
  await fresh.setViewportSize({ width: 1440, height: 900 });
  await pictures(fresh);
  await shot(fresh, 'readme-report');
  await close(fresh);
  await close(page);
});

// The report of a collected matrix multiply (an inclusive file), as the
// pages show it.

// The detail pane's facts: { key: [value, explanation] }.
function facts(page, section) {
  return page.$$eval(`#${section} .fact`, (list) =>
    Object.fromEntries(list.map((item) => [item.dataset.fact, [...item.querySelectorAll('dd')].map((dd) => dd.textContent)]))
  );
}

async function openAt(report, [width, height], hash = '') {
  const page = await open(report, { hash });
  await page.setViewportSize({ width, height });
  // The maps fit again to the new size.
  await page.waitForTimeout(100);
  await pictures(page);
  return page;
}

async function selectId(page, id) {
  await page.evaluate((wanted) => (location.hash = '#block=' + wanted), id);
  await page.waitForFunction((wanted) => document.querySelector('[data-counter="id"] td')?.textContent === String(wanted), id);
  await pictures(page);
}

test('an inclusive file: the root is the run, the hottest blocks below it lead, with their shares', async () => {
  const page = await open(reports.matmul);
  // The page opens on the block with the largest own share of the run's
  // accesses: the innermost loop, where the work is.
  assert.match(page.url(), /#block=6$/);
  assert.equal(await page.textContent('.detail-name'), 'loop 3 in kernel at matmul.c:15');
  assert.equal(await page.getAttribute('.detail-name', 'title'), 'loop 3 in kernel at matmul.c:15 (matmul+0x1290)');
  // The run's totals are the root's, not sums over the blocks.
  assert.equal(await page.getAttribute('#overview-hits', 'data-exact'), '84100000');
  assert.equal(await page.textContent('#overview-hits'), '84.1 M accesses in the run');
  assert.equal(await page.getAttribute('#overview-instructions', 'data-exact'), '191900000');
  assert.equal(await page.textContent('#overview-instructions'), '191.9 M instructions in the run');
  assert.equal(await page.$('#overview-note'), null);
  assert.deepEqual(
    await page.$$eval('.hot-link', (links) => links.map((l) => [l.querySelector('.hot-name').textContent, l.querySelector('.hot-hits').textContent])),
    [
      // Equal accesses in the file's order, as top lists them.
      ['compute', '60.0 M · 71.3 % · own 0.0 %'],
      ['loop 1 in kernel at matmul.c:12', '60.0 M · 71.3 % · own 11.9 %'],
      ['loop 2 in kernel at matmul.c:13', '50.0 M · 59.5 % · own 9.2 %'],
      ['loop 3 in kernel at matmul.c:15', '42.2 M · 50.2 % · own 50.2 %'],
      ['loop 0 in main at matmul.c:30', '20.0 M · 23.8 % · own 23.8 %'],
      ['loop 7 in ns::detail::apply_stencil_kernel_with_a_rather_long_name at src/stencil/jacobi-2d.c:57', '30,000 · < 0.1 % · own < 0.1 %'],
    ]
  );
  // The tree: accesses with nested blocks, share of the run, own share; no
  // sum over the subtree that would count nested accesses again.
  assert.deepEqual(await page.$$eval('.tree-header span', (cells) => cells.map((c) => c.textContent)), ['Block', 'Inst.', 'Instr.', 'Accesses', '% run', 'Own %']);
  assert.deepEqual(
    (await rows(page)).map((row) => [row.name, ...row.numbers]),
    [
      ['root', '1', '191.9 M', '84.1 M', '100.0 %', '4.9 %'],
      ['loop 0 in main at matmul.c:30', '1', '58.0 M', '20.0 M', '23.8 %', '23.8 %'],
      ['compute', '1', '131.0 M', '60.0 M', '71.3 %', '0.0 %'],
      ['loop 1 in kernel at matmul.c:12', '1', '130.0 M', '60.0 M', '71.3 %', '11.9 %'],
      ['loop 2 in kernel at matmul.c:13', '512', '120.0 M', '50.0 M', '59.5 %', '9.2 %'],
      ['loop 3 in kernel at matmul.c:15', '262.1 k', '98.3 M', '42.2 M', '50.2 %', '50.2 %'],
      ['loop 7 in ns::detail::apply_stencil_kernel_with_a_rather_long_name at src/stencil/jacobi-2d.c:57', '512', '100.0 k', '30,000', '< 0.1 %', '< 0.1 %'],
    ]
  );
  await page.selectOption('#sort-key', 'own');
  assert.deepEqual((await names(page)).slice(1, 3), ['loop 0 in main at matmul.c:30', 'compute']);
  await page.selectOption('#sort-key', 'hits');
  assert.deepEqual((await names(page)).slice(1, 3), ['compute', 'loop 1 in kernel at matmul.c:12']);

  // The innermost loop: 50.2 % of the run's accesses, all its own.
  await selectId(page, 6);
  const shown = await counters(page);
  for (const [key, value] of Object.entries({
    accesses: '42,218,200',
    share: '50.2 %',
    own: '42,218,200',
    'own-share': '50.2 %',
    'instructions-share': '51.2 %',
    'accesses-per-instance': '161',
    'instructions-per-instance': '375',
  })) {
    assert.equal(shown[key], value, key);
  }
  assert.match(await page.textContent('#detail-key'), /^matmul\.c:15/);
  const measured = await facts(page, 'figures-measured');
  assert.deepEqual(
    Object.fromEntries(Object.entries(measured).map(([key, [value]]) => [key, value])),
    {
      reads: '28,145,467 · 66.7 % of accesses · 196,000,000 bytes (186.9 MiB)',
      writes: '14,072,733 · 33.3 % of accesses · 56,290,932 bytes (53.7 MiB)',
      'working-set': '24,576 lines · 1,572,864 bytes (1.5 MiB)',
      reuse: '1,718 accesses per line',
      strides: 'unit 66.3 % · constant 33.2 % · irregular < 0.1 % · first 0.5 %',
      'top-strides': '+8 bytes × 28,000,000 · +4,096 bytes × 14,000,000 · −4,088 bytes × 200',
      threads: '1',
      shared: '0 · 0 of them written',
    }
  );
  // Each figure says what it is.
  assert.ok(Object.values(measured).every(([, note]) => note && note.length > 20), JSON.stringify(measured));
  assert.deepEqual(
    Object.fromEntries(Object.entries(await facts(page, 'figures-place')).map(([key, [value]]) => [key, value])),
    {
      source: 'matmul.c:15',
      function: 'kernel',
      symbol: '_ZL6kernelmPdS_S_.constprop.0',
      module: '/home/user/matmul/matmul',
      address: '0x1290 (from the module’s start)',
    }
  );
  await shot(page, 'inclusive-inner-loop');

  // A working set the tool stopped counting is a lower bound, and the reuse
  // worked out from it an upper one.
  await selectId(page, 5);
  const bounded = await facts(page, 'figures-measured');
  assert.equal(bounded['working-set'][0], 'at least 1,000,000 lines · 64,000,000 bytes (61.0 MiB)');
  assert.match(bounded['working-set'][1], /A lower bound/);
  assert.equal(bounded.reuse[0], 'at most 50.0 accesses per line');

  // A task's callstack, each frame symbolized.
  await selectId(page, 3);
  assert.deepEqual(
    await page.$$eval('#figures-callstack .frame', (list) =>
      list.map((frame) => [...frame.children].map((part) => part.className + ' ' + part.textContent))
    ),
    [
      ['frame-function kernel', 'frame-source matmul.c:11', 'frame-module /home/user/matmul/matmul+0x1240'],
      ['frame-function main', 'frame-source matmul.c:41', 'frame-module /home/user/matmul/matmul+0x1105'],
      ['frame-function __libc_start_call_main', 'frame-module /usr/lib/x86_64-linux-gnu/libc.so.6+0x29d90'],
    ]
  );
  // The root is the whole run.
  await selectId(page, 1);
  assert.equal((await counters(page)).share, '100.0 %');
  assert.equal((await counters(page)).own, '4,100,000');
  await close(page);
});

const SIZES = [
  [1400, 900],
  [800, 600],
];

test('layout at 1400 × 900 and 800 × 600: one-line hot list, names to their file:line, maps in view', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await openAt(reports.matmul, size);
    const layout = await page.evaluate(() => {
      const rect = (node) => node.getBoundingClientRect();
      return {
        overview: rect(document.querySelector('#overview')).height,
        hotLines: [...document.querySelectorAll('.hot-hits, .hot-link')].map((node) => [node.getClientRects().length, rect(node).height]),
        map: rect(document.querySelector('.pic-map .pic-frame')),
        sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      };
    });
    // The numbers of the hot list never wrap, and the list is one line that
    // scrolls sideways.
    assert.ok(layout.hotLines.every(([boxes, height]) => boxes === 1 && height < 28), label + ' ' + JSON.stringify(layout.hotLines));
    assert.ok(layout.overview <= size[1] * 0.12, label + ': overview ' + layout.overview + ' px high');
    // The selected block's first map starts well inside the window.
    assert.ok(layout.map.top < size[1] - 120 && layout.map.left < size[0] - 120, label + ': map at ' + JSON.stringify(layout.map));
    assert.ok(layout.sideways <= 0, label + ': the page scrolls sideways');
    // A long name four levels down: whole, its function and its
    // file:line; where the pane is too narrow, the tree scrolls sideways
    // to its end.
    await selectId(page, 7);
    const name = await page.evaluate(() => {
      const row = document.querySelector('#tree .row.selected');
      const tree = document.querySelector('#tree');
      const label = row.querySelector('.name');
      return {
        text: label.textContent,
        ellipsis: getComputedStyle(row.querySelector('.name-head')).textOverflow,
        reach: label.getBoundingClientRect().right - tree.getBoundingClientRect().left,
        scrollable: tree.scrollWidth,
      };
    });
    assert.equal(name.text, 'loop 7 in ns::detail::apply_stencil_kernel_with_a_rather_long_name at src/stencil/jacobi-2d.c:57');
    assert.notEqual(name.ellipsis, 'ellipsis');
    assert.ok(name.reach <= name.scrollable + 0.5, label + ': ' + JSON.stringify(name));
    // Readers see access widths, never "address size".
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /address size/i);
    await shot(page, 'inclusive-' + label);
    await close(page);
  }
});

test('layout at 1400 × 900 and 800 × 600: row addresses labelled densely, jumps marked, empty rows unlabelled, combined maps wide', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await openAt(reports.matmul, size, '#block=1');
    const [map, , combined] = await pictures(page);
    // The root's map: 20 rows of heap, a jump, 4 rows of stack, 40 empty.
    assert.equal(
      map.cellsNote,
      'Rows i start at 0x4a28000…0x7ffd5a3c3000, each 4,096 bytes long, with 1 jump in address between neighbouring rows ' +
        '(marked ⋮ on the axis); rows 24…63 are empty; columns j at byte offsets 0…4,032: one cell covers 64 bytes.'
    );
    assert.ok(map.xTicks.length >= 6, label + ': ' + map.xTicks.join(' '));
    assert.ok(map.xTicks.every((t) => /^0x[0-9a-f]+$/.test(t) && t !== '0x0'), label + ': ' + map.xTicks.join(' '));
    assert.ok(map.xTicks.includes('0x4a28000'));
    const marks = await page.$eval('.pic-map', (figure) => [...figure.querySelectorAll('.jump')].map((mark) => [mark.dataset.row, mark.title]));
    assert.deepEqual(marks, [['20', 'Row 20 starts at 0x7ffd5a3c0000: 140,726,039,494,656 bytes after row 19 ends are not in the map.']]);
    assert.match(await pointAt(page, 0, 40, 0), /^i = 40, j = 0 \(empty row, offset \+0\): not hit/);
    assert.match(await pointAt(page, 0, 21, 1), /^i = 21, j = 1 \(row at 0x7ffd5a3c1000, offset \+64\): /);
    // The combined map, 64 × 512 cells, is drawn wider than its cells are
    // tall rather than as a sliver.
    assert.ok(combined.shown[0] >= 256, label + ': combined map ' + combined.shown.join(' × '));
    assert.ok(
      await page.$eval('.pic-combined', (figure) => Number(figure.dataset.zoomX) > Number(figure.dataset.zoom)),
      label + ': the combined map keeps square cells'
    );
    await shot(page, 'axes-' + label);
    await close(page);
  }
});

test('layout at 1400 × 900 and 800 × 600: the full window fills the window, the readout stays in view when zoomed', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await openAt(reports.matmul, size, '#block=6');
    // Zoomed in the pane: the readout of a cell at the bottom of the view
    // is on the screen.
    const frame = page.locator('.pic-map .pic-frame').first();
    await frame.scrollIntoViewIfNeeded();
    await frame.focus();
    for (let k = 0; k < 4; k++) await page.keyboard.press('+');
    const readoutInView = async () => {
      const box = await frame.boundingBox();
      await page.mouse.move(box.x + 12, Math.min(box.y + box.height, size[1]) - 6);
      await page.waitForTimeout(50);
      return page.evaluate(() => {
        const readout = document.querySelector('.pic-map .pic-readout');
        const r = readout.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, text: readout.textContent, height: innerHeight };
      });
    };
    let readout = await readoutInView();
    assert.ok(readout.top >= 0 && readout.bottom <= readout.height, label + ': ' + JSON.stringify(readout));
    assert.match(readout.text, /^i = /);
    // The full window takes the whole window, frame and all.
    await page.click('.pic-map >> nth=0 >> button:has-text("Full window")');
    const full = await page.evaluate(() => {
      const figure = document.querySelector('.pic-full').getBoundingClientRect();
      const frame = document.querySelector('.pic-full .pic-frame').getBoundingClientRect();
      return { figure: [figure.width, figure.height], frame: [frame.width, frame.height] };
    });
    assert.deepEqual(full.figure, size, label);
    assert.ok(full.frame[0] >= size[0] * 0.85 && full.frame[1] >= size[1] * 0.45, label + ': frame ' + full.frame.join(' × '));
    for (let k = 0; k < 3; k++) await page.keyboard.press('+');
    readout = await readoutInView();
    assert.ok(readout.top >= 0 && readout.bottom <= readout.height, label + ' full: ' + JSON.stringify(readout));
    await shot(page, 'full-window-' + label);
    await page.keyboard.press('Escape');
    await close(page);
  }
});

test('layout at 1400 × 900 and 800 × 600: compared maps paired by access width, each on its own scale or both on one', async () => {
  for (const size of SIZES) {
    const label = size.join('×');
    const page = await openAt(reports.matmul, size, '#block=1');
    await page.click('#compare-button');
    await selectId(page, 4);
    await page.waitForSelector('.pictures.compare');
    await pictures(page);
    assert.deepEqual(await compareLayout(page), [
      'compare-scale',
      'title: root (id 1)',
      'title: loop 1 in kernel at matmul.c:12 (id 4)',
      'map: 8',
      'map: 8',
      'map: 4',
      'none: No map of access width 4.',
      'map: combined',
      'none: One hit map: no combined map, which would repeat it.',
    ]);
    const scales = () =>
      page.$$eval('.pictures.compare .pic[data-key="8"]', (list) => list.map((figure) => [JSON.parse(figure.querySelector('.pic-scale').dataset.ends)[2], figure.viewer.grid.maxText]));
    // Each on its own scale: neither goes flat beside the other.
    const own = await scales();
    assert.ok(own.every(([end, max]) => end === 'm = ' + Number(max).toLocaleString('en-US')), label + ' ' + JSON.stringify(own));
    assert.notEqual(own[0][0], own[1][0]);
    await page.check('#compare-same-scale');
    await page.waitForFunction(() => document.querySelector('#compare-same-scale')?.checked && document.querySelector('.pictures.compare')?.dataset.state === 'ready');
    const shared = await scales();
    const larger = Math.max(...own.map(([, max]) => Number(max))).toLocaleString('en-US');
    assert.deepEqual(shared.map(([end]) => end), ['m = ' + larger, 'm = ' + larger], label);
    await shot(page, 'compare-' + label);
    await close(page);
  }
});
