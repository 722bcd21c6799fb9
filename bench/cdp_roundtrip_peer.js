// The peer of the cdp_roundtrip benchmark: Runtime.evaluate of "1+1" through
// puppeteer-core's CDPSession, one call after another, on the first page of
// an already running Chromium. Prints one latency in microseconds per line.
// Usage: node cdp_roundtrip_peer.js PORT COUNT [full]
// With "full" the command carries the same parameters as our evaluate.
const path = require('path');
const puppeteer = require(path.join(__dirname, 'peers', 'node_modules', 'puppeteer-core'));

const FULL_PARAMS = {
  objectGroup: '', includeCommandLineAPI: true, silent: false, returnByValue: false,
  generatePreview: true, userGesture: true, awaitPromise: false,
};

(async () => {
  const [port, count, mode] = [process.argv[2], Number(process.argv[3] || 2000), process.argv[4]];
  const params = mode === 'full' ? { expression: '1+1', ...FULL_PARAMS } : { expression: '1+1' };
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const pages = await browser.pages();
  const page = pages.length ? pages[0] : await browser.newPage();
  const session = await page.createCDPSession();
  for (let i = 0; i < 100; i++) await session.send('Runtime.evaluate', params);  // warm-up
  const out = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await session.send('Runtime.evaluate', params);
    out.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  await session.detach();
  await browser.disconnect();
  process.stdout.write(out.map((x) => x.toFixed(1)).join('\n') + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
