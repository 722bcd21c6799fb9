// The peer of the get_html benchmark: page.content() of puppeteer-core or
// playwright-core on the tab of an already running Chromium whose address is
// URL, one call after another. Prints one latency in milliseconds per line.
// Usage: node get_html_peer.js LIBRARY PORT URL COUNT
//   LIBRARY  puppeteer-core or playwright-core
const path = require('path');

// The library's tabs and how to let go.
async function connect(library, port) {
  const lib = require(path.join(__dirname, 'peers', 'node_modules', library));
  const endpoint = `http://127.0.0.1:${port}`;
  if (library === 'puppeteer-core') {
    const browser = await lib.connect({ browserURL: endpoint, defaultViewport: null });
    return { pages: await browser.pages(), close: () => browser.disconnect() };
  }
  if (library === 'playwright-core') {
    // A browser reached over CDP keeps running and keeps its pages on close.
    const browser = await lib.chromium.connectOverCDP(endpoint);
    return { pages: browser.contexts()[0].pages(), close: () => browser.close() };
  }
  throw new Error(`unknown library ${library}`);
}

(async () => {
  const [library, port, url, count] = [process.argv[2], process.argv[3], process.argv[4], Number(process.argv[5] || 20)];
  const peer = await connect(library, port);
  const page = peer.pages.find((p) => p.url() === url);
  if (!page) throw new Error(`no tab on ${url}`);
  for (let i = 0; i < 3; i++) await page.content();  // warm-up
  const out = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    const html = await page.content();
    out.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (html.length < 500000) throw new Error(`short content: ${html.length}`);
  }
  await peer.close();
  process.stdout.write(out.map((x) => x.toFixed(3)).join('\n') + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
