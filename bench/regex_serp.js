// Peer side of bench_regex_serp: the collector's result pattern with flags
// "gim" over the same result page (read as UTF-8), reading both groups of
// every match, as the collector does with its own matcher.
// Usage: node regex_serp.js PAGE_UTF8 ITERATIONS
// Prints one JSON line: {"ms": best milliseconds per run, "matches": N, "chars": N}.
'use strict';
const fs = require('fs');

const page = fs.readFileSync(process.argv[2], 'utf8');
const iterations = Number(process.argv[3] || 20);
const pattern = /vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?<\/a>/gim;

function run() {
  let matches = 0;
  let chars = 0;
  for (const m of page.matchAll(pattern)) {
    matches += 1;
    chars += m[1].length + m[2].length;
  }
  return {matches, chars};
}

let result = run();  // warm-up, as our side warms up too
let best = Infinity;
for (let i = 0; i < iterations; ++i) {
  const start = process.hrtime.bigint();
  result = run();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  best = Math.min(best, ms);
}
console.log(JSON.stringify({ms: best, matches: result.matches, chars: result.chars}));
