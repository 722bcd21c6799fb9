// The peer of the get_html benchmark: puppeteer-core's page.content() on the
// tab of an already running Chromium whose address is URL, one call after
// another. Prints one latency in milliseconds per line.
// Usage: node get_html_peer.js PORT URL COUNT
const path = require('path');
const puppeteer = require(path.join(__dirname, 'peers', 'node_modules', 'puppeteer-core'));

(async () => {
  const [port, url, count] = [process.argv[2], process.argv[3], Number(process.argv[4] || 20)];
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const page = (await browser.pages()).find((p) => p.url() === url);
  if (!page) throw new Error(`no tab on ${url}`);
  for (let i = 0; i < 3; i++) await page.content();  // warm-up
  const out = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    const html = await page.content();
    out.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (html.length < 500000) throw new Error(`short content: ${html.length}`);
  }
  await browser.disconnect();
  process.stdout.write(out.map((x) => x.toFixed(3)).join('\n') + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
