'use strict';
// How long a report of 100,000 blocks takes to open: from the disk (js/data.js
// run as a script) and over HTTP (read as JSON), side by side in one run, for
// a flat tree (100,000 children of the root) and a bushy one (1,000 × 100).
//   node bench/pages/open_report.js [rounds]
// Needs the normal build, `npm ci` in tests/pages (playwright-core) and
// /usr/bin/chromium.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const pages = path.resolve(__dirname, '../../tests/pages');
const { chromium } = require(path.join(pages, 'node_modules/playwright-core'));
const fixture = require(path.join(pages, 'report_fixture.js'));
const { serveFolder } = require(path.join(pages, 'static_server.js'));

const BUILD = path.resolve(__dirname, '../../build');
const tools = { client: path.join(BUILD, 'stage/bin/zemloclient'), resultgen: path.join(BUILD, 'tools/zemlo_resultgen') };
const ROUNDS = Number(process.argv[2] || 3);

function bushyTree() {
  const root = { id: 1, type: 0, name: 's root', instances: 1, instructions: 1, maps: [], children: [] };
  let id = 2;
  for (let a = 0; a < 1000; a++) {
    const top = { id: id++, type: 0, name: `s top ${a}`, instances: 1, instructions: a, maps: [], children: [] };
    for (let b = 0; b < 99; b++) top.children.push({ id: id++, type: 1, name: `t leaf ${b}`, instances: 1, instructions: b, maps: [], children: [] });
    root.children.push(top);
  }
  return root;
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemlo-bench-pages-'));
  const trees = { flat: fixture.bigTree(99999), bushy: bushyTree() };
  for (const [name, tree] of Object.entries(trees)) fixture.makeReport(tree, path.join(work, name), tools);
  const server = await serveFolder(work);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  console.log('tree   ways  open (ms, median of ' + ROUNDS + ')  page setup (ms)');
  for (const name of Object.keys(trees)) {
    const results = {};
    for (const way of ['disk', 'http']) results[way] = { open: [], setup: [] };
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate the two ways so that load on the machine hits both alike.
      for (const way of ['disk', 'http']) {
        const page = await browser.newPage();
        const url = way === 'http' ? server.url + name + '/index.html' : pathToFileURL(path.join(work, name, 'index.html')).href;
        const start = Date.now();
        await page.goto(url);
        await page.waitForSelector('body[data-ready]', { state: 'attached', timeout: 300000 });
        results[way].open.push(Date.now() - start);
        results[way].setup.push(Number(await page.getAttribute('body', 'data-setup-ms')));
        await page.close();
      }
    }
    for (const way of ['disk', 'http']) {
      console.log(`${name.padEnd(6)} ${way.padEnd(5)} ${String(median(results[way].open)).padStart(8)}  ${String(median(results[way].setup)).padStart(8)}`);
    }
    console.log(`${name.padEnd(6)} disk / http = ${(median(results.disk.open) / median(results.http.open)).toFixed(1)}`);
  }
  await browser.close();
  await server.close();
  fs.rmSync(work, { recursive: true, force: true });
})();
