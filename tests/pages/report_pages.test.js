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
  server = await serveFolder(work);
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM,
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
});

after(async () => {
  if (context) await context.close();
  if (server) await server.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Opens a report and fails the test on any script error or any request that
// leaves the report folder.
async function open(report, { http = false, ready = true } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('request', (request) => {
    const url = request.url();
    const inside = http ? url.startsWith(server.url) : url.startsWith('file://');
    if (!inside && !url.startsWith('data:') && !url.startsWith('blob:')) problems.push('request: ' + url);
  });
  page.problems = problems;
  const url = http
    ? server.url + path.basename(report) + '/index.html'
    : pathToFileURL(path.join(report, 'index.html')).href;
  await page.goto(url);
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

async function counters(page) {
  return page.$$eval('.counters tr', (list) => Object.fromEntries(list.map((tr) => [tr.dataset.counter, tr.querySelector('td').textContent])));
}

// Waits until every picture of the detail pane has loaded or given up.
async function pictures(page) {
  await page.$$eval('.pic', (figures) => figures.forEach((figure) => figure.scrollIntoView()));
  await page.waitForFunction(() => [...document.querySelectorAll('.pic')].every((f) => f.dataset.state !== 'loading'));
  return page.$$eval('.pic', (figures) =>
    figures.map((figure) => {
      const img = figure.querySelector('img');
      return {
        caption: figure.querySelector('figcaption').textContent,
        combined: figure.classList.contains('pic-combined'),
        state: figure.dataset.state,
        file: figure.dataset.file || '',
        natural: img ? [img.naturalWidth, img.naturalHeight] : null,
        shown: img ? [img.clientWidth, img.clientHeight] : null,
        rendering: img ? getComputedStyle(img).imageRendering : null,
        placeholder: figure.querySelector('.pic-missing')?.textContent || null,
        ticks: [...figure.querySelectorAll('.tick')].map((t) => t.textContent),
        axes: [...figure.querySelectorAll('.axis-title')].map((t) => t.textContent),
      };
    })
  );
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

test('the root and its children appear with their counters', async () => {
  const page = await open(reports.small);
  assert.deepEqual((await rows(page)).slice(0, 6), [
    { name: 'root', kind: 'site', level: '1', expanded: 'true', selected: true, context: false, numbers: ['1', '500', '2', '1,528'] },
    { name: 'worker', kind: 'task', level: '2', expanded: 'false', selected: false, context: false, numbers: ['4', '100', '1', '12'] },
    {
      name: '<b>bold</b> & <img src=x onerror="window.__pwned=1">',
      kind: 'site',
      level: '2',
      expanded: null,
      selected: false,
      context: false,
      numbers: ['2', '3,000', '0', '0'],
    },
    { name: 'mystery', kind: 'unknown', level: '2', expanded: null, selected: false, context: false, numbers: ['9', '7', '2', '5'] },
    { name: 'zeta2', kind: 'task', level: '2', expanded: null, selected: false, context: false, numbers: ['1', '1.84e19', '0', '0'] },
    { name: 'zeta', kind: 'task', level: '2', expanded: null, selected: false, context: false, numbers: ['3', '1.84e19', '1', '9.00e15'] },
  ]);
  assert.equal(await page.textContent('#match-count'), '7 blocks');
  // The root's detail: counters exact to the last digit.
  assert.deepEqual(await counters(page), {
    id: '1',
    kind: 'site',
    instances: '1',
    instructions: '500',
    maps: '2',
    hits: '1,528',
    children: '5',
    depth: '0',
  });
  await shot(page, 'tree-1280x800');
  await selectByName(page, 'zeta');
  assert.equal((await counters(page)).instructions, '18,446,744,073,709,551,615');
  assert.equal((await counters(page)).hits, '9,007,199,254,740,993');
  await close(page);
});

test('selecting a block shows its path, counters and pictures', async () => {
  const page = await open(reports.small);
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
    children: '0',
    depth: '2',
  });
  const shown = await pictures(page);
  assert.equal(shown.length, 2);
  const [map, combined] = shown;
  assert.equal(map.caption, 'Address size 4 · 7 hits');
  assert.equal(map.file, 'block-5_addr-4.png');
  assert.equal(map.state, 'loaded');
  assert.deepEqual(map.natural, [16, 16]); // the map's side
  assert.ok(map.shown[0] >= 4 * 16 && map.shown[0] === map.shown[1], 'enlarged as a square: ' + map.shown);
  assert.equal(map.rendering, 'pixelated');
  assert.deepEqual(map.ticks, ['0', '7', '15', '0', '7', '15']);
  assert.deepEqual(map.axes, ['j ↑', 'i →']);
  // Combined: width = smallest side, height = side × largest address size.
  assert.ok(combined.combined);
  assert.equal(combined.file, 'block-5_combined.png');
  assert.deepEqual(combined.natural, [16, 64]);
  // The path leads back up.
  await page.click('#path button:text-is("root")');
  await page.waitForFunction(() => document.querySelector('.detail-name').textContent === 'root');
  await shot(page, 'detail-root');
  await selectByName(page, 'inner loop');
  await shot(page, 'detail-inner-loop');
  await close(page);
});

test('the legend says what the colours and axes mean', async () => {
  const page = await open(reports.small);
  const legend = await page.$('#legend');
  assert.ok(await legend.isVisible());
  const text = await legend.textContent();
  for (const phrase of ['Not hit', 'transparent', '(0, 0, 127)', '(255, 0, 127)', 'its own largest counter', 'first index i', 'second index j']) {
    assert.ok(text.includes(phrase), 'legend lacks ' + phrase);
  }
  const ramp = await page.$eval('.ramp', (el) => getComputedStyle(el).backgroundImage);
  assert.match(ramp, /rgb\(0, 0, 127\).*rgb\(255, 0, 127\)/);
  await close(page);
});

test('children sort by each key, exactly for 64-bit counters', async () => {
  const page = await open(reports.small);
  const bold = '<b>bold</b> & <img src=x onerror="window.__pwned=1">';
  const cases = [
    ['order', null, ['worker', bold, 'mystery', 'zeta2', 'zeta']],
    ['hits', null, ['zeta', 'worker', 'mystery', bold, 'zeta2']],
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
  const page = await open(reports.small);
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
  await close(page);
});

test('a name holding markup is shown literally', async () => {
  const page = await open(reports.small);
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
  const page = await open(reports.small);
  await selectByName(page, 'mystery');
  const shown = await pictures(page);
  assert.deepEqual(
    shown.map((p) => [p.caption, p.state, p.natural, p.placeholder]),
    [
      ['Address size 4 · 0 hits', 'missing', null, 'No picture: a hit map of side 0 has no cells, so it has no picture.'],
      ['Address size 16 · 5 hits', 'loaded', [2, 2], null],
      ['All hit maps combined', 'missing', null, 'No combined picture: the hit maps of this block have no cells.'],
    ]
  );
  const broken = await page.$$eval('img', (imgs) => imgs.filter((img) => img.complete && img.naturalWidth === 0).length);
  assert.equal(broken, 0);
  await shot(page, 'placeholder');
  await close(page);
});

test('the arrow keys walk the tree', async () => {
  const page = await open(reports.small);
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
  [1, 3, "i = 1, j = 3: level 127 of 255: 49.8 % to 50.2 % of this picture's largest counter"],
  [2, 1, "i = 2, j = 1: level 255 of 255: this picture's largest counter"],
  [0, 0, "i = 0, j = 0: level 0 of 255: 0.0 % to 0.4 % of this picture's largest counter"],
  [3, 0, 'i = 3, j = 0: not hit (counter 0)'],
];

async function pointAt(page, figure, i, j, side) {
  const frame = await figure.$('.pic-frame');
  await frame.scrollIntoViewIfNeeded();
  const box = await frame.boundingBox();
  const cell = box.width / side;
  // The border is 1 px; aim at the cell's centre.
  await page.mouse.move(box.x + 1 + (i + 0.5) * cell, box.y + 1 + (side - 1 - j + 0.5) * cell);
  return figure.$eval('.pic-readout', (p) => p.textContent);
}

test('hovering a cell reads its level from the picture (HTTP)', async () => {
  const page = await open(reports.small, { http: true });
  await pictures(page);
  const figure = await page.$('.pic-map');
  for (const [i, j, text] of CELLS) assert.equal(await pointAt(page, figure, i, j, 4), text);
  // Keyboard: focus starts at (0, 0); Up moves j, Right moves i.
  await page.mouse.move(0, 0);
  await page.focus('.pic-map .pic-frame');
  assert.equal(await figure.$eval('.pic-readout', (p) => p.textContent), CELLS[2][2]);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowRight');
  assert.equal(await figure.$eval('.pic-readout', (p) => p.textContent), CELLS[1][2]);
  assert.ok(await page.isHidden('#notice'));
  await close(page);
});

test('from the disk, levels are read once the picture files are chosen', async () => {
  const page = await open(reports.small);
  await pictures(page);
  const figure = await page.$('.pic-map');
  const before = await pointAt(page, figure, 1, 3, 4);
  if (before.includes('not readable')) {
    // Chromium keeps pages opened from the disk from reading their pictures.
    await page.waitForSelector('#notice:not([hidden])');
    const hmaps = path.join(reports.small, 'hmaps');
    await page.setInputFiles('#picture-files input', fs.readdirSync(hmaps).map((f) => path.join(hmaps, f)));
    await page.mouse.move(0, 0);
    await shot(page, 'levels-from-disk');
  }
  for (const [i, j, text] of CELLS) {
    await pointAt(page, figure, i, j, 4);
    await page.waitForFunction(
      ([fig, wanted]) => fig.querySelector('.pic-readout').textContent === wanted,
      [await figure.evaluateHandle((f) => f), text]
    );
  }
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

  // From the disk the script cannot run: the page says why and opens the
  // file the user chooses.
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
    const page = await open(reports.small);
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
  const page = await open(reports.showcase);
  await (await rowByName(page, 'solver')).$('.toggle').then((toggle) => toggle.click());
  await selectByName(page, 'loop matmul.c:42');
  const shown = await pictures(page);
  assert.deepEqual(
    shown.map((p) => [p.state, p.natural]),
    [
      ['loaded', [32, 32]],
      ['loaded', [32, 32]],
      ['loaded', [32, 32 * 16]],
    ]
  );
  await page.evaluate(() => document.querySelector('#detail-pane').scrollTo(0, 0));
  await shot(page, 'report');
  await close(page);
});
