'use strict';
// How long a large report takes to show its first rows, side by side in one
// run, three ways:
//   disk       opened from the disk: js/tree.js (the tree as one JSON string)
//   disk-old   opened from the disk without js/tree.js, as reports written
//              before it: js/data.js run as a script
//   http       served over HTTP: js/data.js fetched and read as JSON
// for trees of 10,000 and 100,000 blocks (a root with wide branches).
//   node bench/pages/open_report.js [rounds] [sizes, comma-separated]
// Wall time is from navigation to the first rows; CPU is the time all of
// Chromium's processes spent meanwhile (from /proc), which load from other
// work on a shared machine inflates less. Needs the normal build, `npm ci` in
// tests/pages (playwright-core) and /usr/bin/chromium.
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
const SIZES = (process.argv[3] || '10000,100000').split(',').map(Number);

// `count` blocks: the root, branches of 100 blocks each under it.
function wideTree(count) {
  const root = { id: 1, type: 0, name: 'root', instances: 1, instructions: 1, maps: [], children: [] };
  let id = 2;
  let branch = null;
  while (id <= count) {
    const block = { id, type: id % 3, name: `s block ${id} of a loop nest`, instances: id, instructions: id * 7, maps: [], children: [] };
    if ((id - 2) % 100 === 0) {
      root.children.push(block);
      branch = block;
    } else {
      branch.children.push(block);
    }
    id++;
  }
  return root;
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// CPU milliseconds used so far by the processes below `root` (Chromium's,
// below this script).
function treeCpu(root) {
  const parents = new Map();
  const cpu = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {
      // The process ended meanwhile.
    }
  }
  const ticks = 100; // USER_HZ on Linux
  let total = 0;
  for (const [pid, used] of cpu) {
    for (let p = parents.get(pid) || 0; p > 1; p = parents.get(p) || 0) {
      if (p === root) {
        total += used;
        break;
      }
    }
  }
  return (total * 1000) / ticks;
}

async function openOnce(browser, pid, url) {
  const page = await browser.newPage();
  const cpuBefore = treeCpu(pid);
  const start = Date.now();
  await page.goto(url, { waitUntil: 'commit', timeout: 0 });
  await page.waitForSelector('#tree .row', { timeout: 0 });
  const wall = Date.now() - start;
  const cpu = Math.round(treeCpu(pid) - cpuBefore);
  await page.close();
  return { wall, cpu };
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zemlo-bench-pages-'));
  const ways = ['disk', 'disk-old', 'http'];
  for (const size of SIZES) {
    const dir = path.join(work, String(size));
    fixture.makeReport(wideTree(size), dir, tools);
    // The same report without js/tree.js.
    fs.cpSync(dir, dir + '-old', { recursive: true });
    fs.rmSync(path.join(dir + '-old', 'js', 'tree.js'));
  }
  const server = await serveFolder(work);
  const browser = await chromium.launch({
    timeout: 0,
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const pid = process.pid;
  console.log(`blocks   data.js   way       first rows: wall (ms)   CPU (ms)   median of ${ROUNDS}`);
  for (const size of SIZES) {
    const results = Object.fromEntries(ways.map((way) => [way, { wall: [], cpu: [] }]));
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate the ways so that load on the machine hits all alike.
      for (const way of ways) {
        const url =
          way === 'http'
            ? server.url + size + '/index.html'
            : pathToFileURL(path.join(work, way === 'disk' ? String(size) : size + '-old', 'index.html')).href;
        const { wall, cpu } = await openOnce(browser, pid, url);
        results[way].wall.push(wall);
        results[way].cpu.push(cpu);
      }
    }
    const megabytes = (fs.statSync(path.join(work, String(size), 'js', 'data.js')).size / 1e6).toFixed(1) + ' MB';
    for (const way of ways) {
      console.log(
        `${String(size).padEnd(8)} ${megabytes.padEnd(9)} ${way.padEnd(9)} ${String(median(results[way].wall)).padStart(12)}` +
          `   ${String(median(results[way].cpu)).padStart(10)}`
      );
    }
    const ratio = (a, b) => (median(results[a].wall) / median(results[b].wall)).toFixed(2);
    console.log(`${String(size).padEnd(8)} disk / http = ${ratio('disk', 'http')}, disk-old / http = ${ratio('disk-old', 'http')}, disk-old / disk = ${ratio('disk-old', 'disk')}`);
  }
  await browser.close();
  await server.close();
  fs.rmSync(work, { recursive: true, force: true });
})();
