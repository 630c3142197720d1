// Takes a screenshot of an HTML report with one block selected, for the
// README.
//
//   node tools/screenshot/report_screenshot.js <report folder> <block name> <out.png>
//
// Uses playwright-core (npm install in tests/pages) and Debian's chromium
// (ZEMLO_CHROMIUM to use another).
'use strict';
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../tests/pages/node_modules/playwright-core'));

async function main() {
  const [report, blockName, output] = process.argv.slice(2);
  if (!output) {
    console.error('usage: report_screenshot.js <report folder> <block name> <out.png>');
    process.exit(2);
  }
  const browser = await chromium.launch({
    executablePath: process.env.ZEMLO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto('file://' + path.resolve(report, 'index.html'));
  await page.waitForSelector('#tree .row');
  // Open every row on the way down until the block shows, then select it.
  for (let tries = 0; tries < 20; ++tries) {
    const row = page.locator('#tree .row').filter({
      has: page.locator('.name').getByText(blockName, { exact: true }),
    });
    if ((await row.count()) > 0) {
      await row.first().click();
      break;
    }
    const closed = page.locator('#tree .row[aria-expanded="false"] .toggle');
    if ((await closed.count()) === 0) break;
    await closed.first().click();
  }
  await page.waitForTimeout(300);
  await page.screenshot({ path: output });
  await browser.close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
