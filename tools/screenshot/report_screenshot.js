// Takes a screenshot of an HTML report, or of diff's comparison pages, with
// one block selected, for the docs.
//
//   node tools/screenshot/report_screenshot.js <report folder> <block name> <out.png>
//        [--size=<width>x<height>] [--compare-with=<block name>]
//        [--full-window] [--palette=<viridis|cividis|hit>]
//
// The browser starts with nothing chosen, so the pages show their defaults
// unless --palette says otherwise. --compare-with shows a second block
// beside the first (reports only); --full-window opens the first map in
// the whole window. Uses playwright-core (npm install in tests/pages) and
// Debian's chromium (ZEMLO_CHROMIUM to use another).
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../tests/pages/node_modules/playwright-core'));

// Opens every row on the way down until the block shows, then selects it.
async function selectInTree(page, blockName) {
  for (let tries = 0; tries < 20; ++tries) {
    const row = page.locator('#tree .row').filter({
      has: page.locator('.name').getByText(blockName, { exact: true }),
    });
    if ((await row.count()) > 0) {
      await row.first().click();
      return;
    }
    const closed = page.locator('#tree .row[aria-expanded="false"] .toggle');
    if ((await closed.count()) === 0) break;
    await closed.first().click();
  }
  throw new Error('no block named ' + blockName);
}

async function main() {
  const words = process.argv.slice(2);
  const options = Object.fromEntries(
    words.filter((w) => w.startsWith('--')).map((w) => {
      const [key, value] = w.slice(2).split('=');
      return [key, value === undefined ? true : value];
    })
  );
  const [report, blockName, output] = words.filter((w) => !w.startsWith('--'));
  if (!output) {
    console.error('usage: report_screenshot.js <report folder> <block name> <out.png> [--size=WxH] [--compare-with=NAME] [--full-window] [--palette=P]');
    process.exit(2);
  }
  const [width, height] = (options.size || '1280x800').split('x').map(Number);
  const browser = await chromium.launch({
    executablePath: process.env.ZEMLO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport: { width, height } });
  await page.goto('file://' + path.resolve(report, 'index.html'));
  await page.waitForSelector('body[data-ready]', { state: 'attached' });
  if (options.palette) await page.selectOption('#palette', options.palette);
  const comparison = fs.existsSync(path.join(report, 'js/comparison.js'));
  if (comparison) {
    await page.locator('.cmp-row', { hasText: blockName }).first().click();
    await page.waitForSelector('#cmp-maps[data-state="ready"]');
  } else {
    await selectInTree(page, blockName);
    if (options['compare-with']) {
      await page.click('#compare-button');
      await selectInTree(page, options['compare-with']);
      await page.waitForSelector('.pictures.compare[data-state="ready"]');
    }
  }
  await page.waitForTimeout(300);
  if (options['full-window']) {
    await page.click('.pic >> nth=0 >> button:has-text("Full window")');
    await page.waitForTimeout(200);
  }
  await page.screenshot({ path: output });
  await browser.close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
