// The peer of the cdp_roundtrip benchmark: Runtime.evaluate of "1+1" through
// puppeteer-core's CDPSession, one call after another, on the first page of
// an already running Chromium. Prints one latency in microseconds per line.
// Usage: node cdp_roundtrip_peer.js PORT COUNT
const path = require('path');
const puppeteer = require(path.join(__dirname, 'peers', 'node_modules', 'puppeteer-core'));

(async () => {
  const [port, count] = [process.argv[2], Number(process.argv[3] || 2000)];
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const pages = await browser.pages();
  const page = pages.length ? pages[0] : await browser.newPage();
  const session = await page.createCDPSession();
  for (let i = 0; i < 100; i++) await session.send('Runtime.evaluate', { expression: '1+1' });  // warm-up
  const out = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await session.send('Runtime.evaluate', { expression: '1+1' });
    out.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  await session.detach();
  await browser.disconnect();
  process.stdout.write(out.map((x) => x.toFixed(1)).join('\n') + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
