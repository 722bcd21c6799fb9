// A replica of our collection job in puppeteer-core for the collect_run
// benchmark: the job's own steps, not the way Puppeteer users write it -
// navigation by the same expression, load polled once a second by
// document.readyState, the same 1000 ms settle, HTML read by evaluate, the
// same pattern, redirects fetched one after another, titles de-duplicated,
// the next page clicked by the same expression; on the first tab of an
// already running Chromium. Prints the line of collect_run_common.js report;
// its load waits are the time in the polling loops.
// Usage: node collect_run_replica.js PORT ROOT KEYWORDS PAGES
const path = require('path');
const puppeteer = require(path.join(__dirname, 'node_modules', 'puppeteer-core'));
const { PATTERN, sleep, htmlToText, textBetween, loadWaits, report } = require('./collect_run_common');

function urlEncode(text) {
  return Array.from(Buffer.from(text, 'utf8'))
    .map((b) => (/[A-Za-z0-9\-.]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0')))
    .join('');
}

(async () => {
  const [port, root, keywordCount, pageCount] = [process.argv[2], process.argv[3], Number(process.argv[4]), Number(process.argv[5])];
  const keywords = Array.from({ length: keywordCount }, (_, k) => `关键词${k + 1}`);
  const start = process.hrtime.bigint();
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const page = (await browser.pages())[0];
  const evaluate = (script) => page.evaluate(script).catch(() => undefined);
  const loadComplete = async () => (await evaluate('document.readyState')) === 'complete';
  const waits = loadWaits();
  const pollForLoad = () => waits.timed(async () => {
    while (!(await loadComplete())) await sleep(1000);
  });
  const seen = new Set();
  const rows = [];
  for (const keyword of keywords) {
    await evaluate(`document.location.assign('${root}web?query=${urlEncode(keyword)}')`);
    await pollForLoad();
    await sleep(1000);
    for (let j = 1; j <= pageCount; j++) {
      let html = (await evaluate('document.documentElement.outerHTML')) || '';
      while (html.includes('请输入验证码')) {
        html = (await evaluate('document.documentElement.outerHTML')) || '';
        await sleep(1000);
      }
      const matches = [...html.matchAll(PATTERN)];
      if (matches.length === 0) break;
      for (const m of matches) {
        const title = htmlToText(m[2]).replace(/,/g, '，');
        let address = m[1].replace(/,/g, '，');
        if (address.startsWith('/link?')) {
          const redirect = root + address.slice(1);
          const body = await fetch(redirect).then((r) => r.text()).catch(() => '');
          address = textBetween(body, 'a href="', '"') || redirect;
        }
        if (seen.has(title)) continue;
        seen.add(title);
        if (title) rows.push([String(rows.length + 1), title, address, keyword]);
      }
      await evaluate("document.getElementsByClassName('np')[0].click()");
      await sleep(0);
      await pollForLoad();
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  await browser.disconnect();
  report(seconds, rows.length, waits);
})().catch((e) => { console.error(e); process.exit(1); });
