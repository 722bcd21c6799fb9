// The peer of the collect_run benchmark: the collection job written with
// puppeteer-core, doing the same work the same way on the first tab of an
// already running Chromium. Prints "SECONDS ROWS".
// Usage: node collect_run_peer.js PORT ROOT KEYWORDS PAGES
const path = require('path');
const puppeteer = require(path.join(__dirname, 'node_modules', 'puppeteer-core'));

const PATTERN = /vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?<\/a>/gim;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The text a browser shows for a title's HTML (tags out, references decoded,
// blanks collapsed) - what the titles of the engine need.
function htmlToText(html) {
  const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };
  return html
    .replace(/<[^>]*>/g, '')
    .replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (m, e) => {
      if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
      return entities[e.toLowerCase()] ?? m;
    })
    .replace(/\s+/g, ' ')
    .trim();
}

function textBetween(text, left, right) {
  const a = text.indexOf(left);
  if (a < 0) return '';
  const b = text.indexOf(right, a + left.length);
  return b < 0 ? '' : text.slice(a + left.length, b);
}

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
  const seen = new Set();
  const rows = [];
  let loadPolls = 0;  // 1000 ms waits for a load, reported on stderr
  for (const keyword of keywords) {
    await evaluate(`document.location.assign('${root}web?query=${urlEncode(keyword)}')`);
    while (!(await loadComplete())) { loadPolls++; await sleep(1000); }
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
      while (!(await loadComplete())) { loadPolls++; await sleep(1000); }
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  await browser.disconnect();
  process.stderr.write(`collect_run peer: ${loadPolls} load polls of 1000 ms\n`);
  process.stdout.write(`${seconds.toFixed(3)} ${rows.length}\n`);
})().catch((e) => { console.error(e); process.exit(1); });
