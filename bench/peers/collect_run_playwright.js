// The collect_run benchmark's job written in playwright-core as its users
// write it: page.goto for each keyword, click and waitForLoadState for the
// next page (as Playwright's documentation shows for a click that
// navigates), page.content(), the same 1000 ms settle and page wait, the
// same pattern, redirects fetched all at once, titles de-duplicated; on the
// first tab of an already running Chromium reached over CDP. The next page is
// clicked after every page, the last one too, as our job does. Prints the
// line of collect_run_common.js report.
// Usage: node collect_run_playwright.js PORT ROOT KEYWORDS PAGES PAGE_WAIT_SECONDS
const path = require('path');
const { chromium } = require(path.join(__dirname, 'node_modules', 'playwright-core'));
const { PATTERN, sleep, decodeEntities, htmlToText, textBetween, loadWaits, report } = require('./collect_run_common');

(async () => {
  const [port, root, keywordCount, pageCount, pageWait] = process.argv.slice(2).map((a, i) => (i === 1 ? a : Number(a)));
  const keywords = Array.from({ length: keywordCount }, (_, k) => `关键词${k + 1}`);
  const start = process.hrtime.bigint();
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const [page] = browser.contexts()[0].pages();
  const waits = loadWaits();
  const seen = new Set();
  const rows = [];
  for (const keyword of keywords) {
    await waits.timed(() => page.goto(`${root}web?query=${encodeURIComponent(keyword)}`, { waitUntil: 'load' }));
    await sleep(1000);
    for (let j = 1; j <= pageCount; j++) {
      let html = await page.content();
      while (html.includes('请输入验证码')) {
        await sleep(1000);
        html = await page.content();
      }
      const matches = [...html.matchAll(PATTERN)];
      if (matches.length === 0) break;
      const results = await Promise.all(matches.map(async (m) => {
        const title = htmlToText(m[2]).replaceAll(',', '，');
        let link = decodeEntities(m[1]).replaceAll(',', '，');
        if (link.startsWith('/link?')) {
          const redirect = root + link.slice(1);
          const body = await fetch(redirect).then((r) => r.text()).catch(() => '');
          link = textBetween(body, 'a href="', '"') || redirect;
        }
        return { title, link };
      }));
      for (const { title, link } of results) {
        if (!title || seen.has(title)) continue;
        seen.add(title);
        rows.push([String(rows.length + 1), title, link, keyword]);
      }
      await waits.timed(async () => {
        await page.click('.np');
        await page.waitForLoadState('load');
      });
      await sleep(pageWait * 1000);
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  // A browser reached over CDP keeps running and keeps its pages on close.
  await browser.close();
  report(seconds, rows.length, waits);
})().catch((e) => { console.error(e); process.exit(1); });
