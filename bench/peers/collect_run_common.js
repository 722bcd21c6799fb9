// What the collect_run peers share: the result pattern of our job as a JS
// RegExp, the text of a title's HTML, the text between two markers, and the
// line each peer prints.

// Our job's pattern; "i", "m" and "g" as our regular-expression object runs it.
const PATTERN = /vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?<\/a>/gim;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function decodeEntities(text) {
  const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (m, e) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return entities[e.toLowerCase()] ?? m;
  });
}

// The text a browser shows for a title's HTML (tags out, references decoded,
// blanks collapsed) - what the titles of the engine need.
function htmlToText(html) {
  return decodeEntities(html.replace(/<[^>]*>/g, '')).replace(/\s+/g, ' ').trim();
}

function textBetween(text, left, right) {
  const a = text.indexOf(left);
  if (a < 0) return '';
  const b = text.indexOf(right, a + left.length);
  return b < 0 ? '' : text.slice(a + left.length, b);
}

// Times the load waits of a run: `timed(wait)` runs one and adds its length
// to `seconds`, `add(seconds)` adds one timed elsewhere.
function loadWaits() {
  const waits = { count: 0, seconds: 0 };
  waits.add = (seconds) => {
    waits.count++;
    waits.seconds += seconds;
  };
  waits.timed = async (wait) => {
    const start = process.hrtime.bigint();
    const result = await wait();
    waits.add(Number(process.hrtime.bigint() - start) / 1e9);
    return result;
  };
  return waits;
}

// "SECONDS ROWS LOADS LOAD_WAIT_SECONDS"
function report(seconds, rows, waits) {
  process.stdout.write(`${seconds.toFixed(3)} ${rows} ${waits.count} ${waits.seconds.toFixed(3)}\n`);
}

module.exports = { PATTERN, sleep, decodeEntities, htmlToText, textBetween, loadWaits, report };
