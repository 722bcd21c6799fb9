// The peer of the interception benchmark: puppeteer-core on a tab of its own
// in an already running Chromium, every request intercepted and continued
// unchanged, the cache off; loads URL COUNT times and prints each load time
// (navigation start to the end of the load event) in milliseconds.
// Usage: node interception_peer.js PORT URL COUNT
const path = require('path');
const puppeteer = require(path.join(__dirname, 'peers', 'node_modules', 'puppeteer-core'));

(async () => {
  const [port, url, count] = [process.argv[2], process.argv[3], Number(process.argv[4] || 10)];
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const page = await browser.newPage();
  await page.setCacheEnabled(false);
  await page.setRequestInterception(true);
  page.on('request', (request) => request.continue());
  const loadTime = () => page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return n.loadEventEnd - n.startTime;
  });
  for (let i = 0; i < 2; i++) await page.goto(`${url}?warm=${i}`, { waitUntil: 'load' });
  const out = [];
  for (let i = 0; i < count; i++) {
    await page.goto(`${url}?peer=${Date.now()}-${i}`, { waitUntil: 'load' });
    out.push(await loadTime());
  }
  await page.close();
  await browser.disconnect();
  process.stdout.write(out.map((x) => x.toFixed(3)).join('\n') + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
