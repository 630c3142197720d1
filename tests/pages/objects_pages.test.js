'use strict';
// The data objects of a run on the report pages, in headless Chromium: the
// detail pane lists a block's objects with their counts, and a map's cell
// readout names the object at the cell's address; a report of a file
// without objects has neither.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { pathToFileURL } = require('node:url');
const fixture = require('./report_fixture.js');

const CHROMIUM = process.env.ZEMLO_CHROMIUM || '/usr/bin/chromium';
const SOURCE_DIR = process.env.ZEMLO_SOURCE_DIR || path.resolve(__dirname, '../..');
const BINARY_DIR = process.env.ZEMLO_BINARY_DIR || path.join(SOURCE_DIR, 'build');
const CLIENT = process.env.ZEMLO_CLIENT || path.join(BINARY_DIR, 'stage/bin/zemloclient');
const RESULTGEN = process.env.ZEMLO_RESULTGEN || path.join(BINARY_DIR, 'tools/zemlo_resultgen');

// Rows of 64 bytes from 0x1000, columns 16 bytes apart: A covers rows 0
// and 1, B rows 2 and 3.
const MAP =
  'map side=4 addr=8 cells=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 ' +
  'edges1=0x1000,0x1040,0x1080,0x10c0 edges2=0,16,32,48';

const OBJECTS = [
  'string zmod 1 /bin/gemm',
  'record zfrm module=1 address=0x40 function=main file=gemm.cpp line=98',
  'record zobj object=1 kind=global name=A module=1 address=0x2000 size=128 file=gemm.cpp line=12 ranges=0x1000-0x1080',
  'record zobj object=2 kind=heap name=malloc frames=1:0x40 file=gemm.cpp line=98 size=128 allocations=1 bytes=128 peak-bytes=128 ranges=0x1080-0x1100',
];

function description(withObjects, loopCounts = '2="80 20 640 160" 1="36 0 288 0" objects-left-out=3') {
  return [
    'record zrun tool="zemlo test" inclusive=1',
    ...(withObjects ? OBJECTS : []),
    'block id=1 parent=0 type=0 name="root" instances=1 instructions=1000',
    MAP,
    'block id=2 parent=1 type=0 name="s loop" instances=1 instructions=800',
    MAP,
    ...(withObjects ? ['record zobc block=2 ' + loopCounts] : []),
    'string zend blocks=2',
  ].join('\n') + '\n';
}

let work;
let context;
const reports = {};

function makeResult(name, text) {
  const file = path.join(work, name);
  fs.writeFileSync(file + '.txt', text);
  execFileSync(RESULTGEN, ['describe', file + '.txt', file + '.zres']);
  return file + '.zres';
}

function makeReport(name, withObjects) {
  const dir = path.join(work, name);
  makeResult(name, description(withObjects));
  const run = spawnSync(CLIENT, ['html', path.join(work, name + '.zres'), dir], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`zemloclient html ended with ${run.status}: ${run.stderr}`);
  return dir;
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemlo-objects-pages-'));
  reports.objects = makeReport('objects', true);
  reports.plain = makeReport('plain', false);
  // The comparison of two runs whose loop reads A twice as often after.
  const before = makeResult('before', description(true));
  const after = makeResult('after', description(true, '2="80 20 640 160" 1="72 0 576 0"'));
  reports.comparison = path.join(work, 'comparison');
  const run = spawnSync(CLIENT, ['diff', before, after, reports.comparison], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`zemloclient diff ended with ${run.status}: ${run.stderr}`);
  context = await fixture.launchBrowser(chromium, CHROMIUM, path.join(work, 'profile'));
});

after(async () => {
  if (context) await context.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

async function open(report, block) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.problems = problems;
  await page.goto(pathToFileURL(path.join(report, 'index.html')).href + '#block=' + block);
  await page.waitForSelector('body[data-ready]', { state: 'attached', timeout: 180000 });
  await page.waitForSelector('.pic-map .pic-frame');
  return page;
}

async function readoutAt(page, i, j) {
  const figure = page.locator('.pic-map').first();
  await figure.locator('.pic-frame').scrollIntoViewIfNeeded();
  const point = await figure.evaluate((f, [i, j]) => f.viewer.clientPoint(i, j), [i, j]);
  await page.mouse.move(point.x, point.y);
  return figure.locator('.pic-readout').textContent();
}

test('the detail pane lists the objects of a block and the readout names the object of a cell', async () => {
  const page = await open(reports.objects, 2);
  const rows = await page.$$eval('#objects-of-block tr', (list) =>
    list.map((tr) => Array.from(tr.children).map((cell) => cell.textContent))
  );
  assert.deepEqual(rows, [
    ['object', 'kind', 'accesses', 'share', 'reads', 'writes', 'read bytes', 'written bytes'],
    ['malloc gemm.cpp:98', 'heap', '100', '73.5 %', '80', '20', '640', '160'],
    ['A (global gemm.cpp:12)', 'global', '36', '26.5 %', '36', '0', '288', '0'],
  ]);
  assert.equal(await page.textContent('#objects-of-block .objects-note'), '3 more objects are counted among the other objects.');
  assert.equal(await page.getAttribute('#objects-of-block tr[data-object="2"] td', 'title'), 'allocated at main (gemm.cpp:98)');

  assert.equal(
    await page.textContent('.pic-map .pic-objects'),
    'Rows by data object: i 0–1 A (global gemm.cpp:12) · i 2–3 malloc gemm.cpp:98'
  );
  // Marks on the row axis where each object begins and ends.
  const marks = await page.$$eval('.pic-map .object-mark', (list) => list.map((m) => [m.dataset.row, m.title]));
  assert.deepEqual(marks, [
    ['0', 'A (global gemm.cpp:12) begins'],
    ['2', 'A (global gemm.cpp:12) ends; malloc gemm.cpp:98 begins'],
    ['4', 'malloc gemm.cpp:98 ends'],
  ]);
  const inA = await readoutAt(page, 1, 2);
  assert.ok(inA.startsWith('i = 1, j = 2 (row at 0x1040, offset +32) · in A (global gemm.cpp:12), +0x60 from its start: '), inA);
  const inB = await readoutAt(page, 2, 0);
  assert.ok(inB.startsWith('i = 2, j = 0 (row at 0x1080, offset +0) · in malloc gemm.cpp:98, +0x0 from its start: '), inB);
  // The root has no counts by object: no list, but its cells are named.
  await page.goto(pathToFileURL(path.join(reports.objects, 'index.html')).href + '#block=1');
  await page.reload();
  await page.waitForSelector('.pic-map .pic-frame');
  assert.equal(await page.$('#objects-of-block'), null);
  assert.ok((await readoutAt(page, 3, 3)).includes(' · in malloc gemm.cpp:98, +0x70 from its start: '));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a report of a file without objects shows nothing of them', async () => {
  assert.ok(fs.existsSync(path.join(reports.objects, 'js', 'objects.js')));
  assert.ok(!fs.existsSync(path.join(reports.plain, 'js', 'objects.js')));
  const page = await open(reports.plain, 2);
  assert.equal(await page.$('#objects-of-block'), null);
  assert.equal(await page.$('.pic-objects'), null);
  assert.equal(await page.$('.object-mark'), null);
  const readout = await readoutAt(page, 1, 2);
  assert.ok(readout.startsWith('i = 1, j = 2 (row at 0x1040, offset +32): '), readout);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the comparison pages show the change of each object of a block', async () => {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  await page.goto(pathToFileURL(path.join(reports.comparison, 'index.html')).href);
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  await page.locator('.cmp-row', { hasText: 'loop' }).first().click();
  await page.waitForFunction(() => document.querySelector('#cmp-detail .detail-name')?.textContent === 'loop');
  const rows = await page.$$eval('#cmp-objects tr', (list) => list.map((tr) => Array.from(tr.children).map((cell) => cell.textContent)));
  assert.deepEqual(rows, [
    ['Object', 'Kind', 'Before', 'After', 'Change', ''],
    ['A (global gemm.cpp:12)', 'global', '36', '72', '+36', '+100.00 %'],
    ['malloc gemm.cpp:98', 'heap', '100', '100', '0', '0.00 %'],
  ]);
  assert.deepEqual(problems, []);
  await page.close();
});
