// The peer of the cdp_roundtrip benchmark: Runtime.evaluate of "1+1" through
// the CDP session of puppeteer-core (page.createCDPSession) or playwright-core
// (context.newCDPSession), one call after another, on an already running
// Chromium. Prints one latency in microseconds per line.
// Usage: node cdp_roundtrip_peer.js LIBRARY PORT COUNT MODE
//   LIBRARY  puppeteer-core or playwright-core
//   MODE     bare:     {expression} only, on the first page
//            full:     the same members as our evaluate, on the first page
//            parallel: the same members as full, on each of the first 8 pages
//                      at once (one loop per page, all under one Promise.all),
//                      COUNT calls per page
const path = require('path');

const FULL_PARAMS = {
  objectGroup: '', includeCommandLineAPI: true, silent: false, returnByValue: false,
  generatePreview: true, userGesture: true, awaitPromise: false,
};
const PARALLEL_PAGES = 8;

// The library's pages and a CDP session on each, and how to let go.
async function connect(library, port) {
  const lib = require(path.join(__dirname, 'peers', 'node_modules', library));
  const endpoint = `http://127.0.0.1:${port}`;
  if (library === 'puppeteer-core') {
    const browser = await lib.connect({ browserURL: endpoint, defaultViewport: null });
    return {
      pages: await browser.pages(),
      session: (page) => page.createCDPSession(),
      close: () => browser.disconnect(),
    };
  }
  if (library === 'playwright-core') {
    // A browser reached over CDP keeps running and keeps its pages on close.
    const browser = await lib.chromium.connectOverCDP(endpoint);
    const context = browser.contexts()[0];
    return {
      pages: context.pages(),
      session: (page) => context.newCDPSession(page),
      close: () => browser.close(),
    };
  }
  throw new Error(`unknown library ${library}`);
}

async function timedLoop(session, params, count, out) {
  for (let i = 0; i < 100; i++) await session.send('Runtime.evaluate', params);  // warm-up
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await session.send('Runtime.evaluate', params);
    out.push(Number(process.hrtime.bigint() - start) / 1000);
  }
}

(async () => {
  const [library, port, count, mode] = [process.argv[2], process.argv[3], Number(process.argv[4] || 2000), process.argv[5]];
  if (!['bare', 'full', 'parallel'].includes(mode)) throw new Error(`unknown mode ${mode}`);
  const params = mode === 'bare' ? { expression: '1+1' } : { expression: '1+1', ...FULL_PARAMS };
  const peer = await connect(library, port);
  const pageCount = mode === 'parallel' ? PARALLEL_PAGES : 1;
  if (peer.pages.length < pageCount) throw new Error(`${peer.pages.length} pages, ${pageCount} wanted`);
  const sessions = await Promise.all(peer.pages.slice(0, pageCount).map((page) => peer.session(page)));
  const out = [];
  await Promise.all(sessions.map((session) => timedLoop(session, params, count, out)));
  for (const session of sessions) await session.detach();
  await peer.close();
  process.stdout.write(out.map((x) => x.toFixed(1)).join('\n') + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
