// The web page of "vuverorov --serve" in headless Chromium: the picture and the tables
// against -l and -L of the same disk, an ATR dropped on partition 1, confirmed and written,
// the partition downloaded as an ATR and compared with it, and Undo, after which the disk
// holds its bytes again.
//   node page-test.mjs PROGRAM CHROMIUM WORKDIR [SCREENSHOT_DIR]
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [program, chromium, workDir, screenshots] = process.argv.slice(2);
const deadline = setTimeout(() => fail('the test took longer than 50 s'), 50000);
let server = null;
let browser = null;

function fail(message) {
  console.error('FAILED: ' + message);
  if (server) server.kill('SIGTERM');
  if (browser) browser.close().catch(() => {});
  process.exit(1);
}

process.on('uncaughtException', error => fail(error.stack || String(error)));
process.on('unhandledRejection', error => fail((error && error.stack) || String(error)));

function check(condition, message) {
  if (!condition) fail(message);
}

function run(args) {
  return execFileSync(program, args, {cwd: workDir, encoding: 'utf8'});
}

// The disk: the default LBA table on 8 MiB; the image: QD sectors with a pattern.
const disk = path.join(workDir, 'card.img');
const image = path.join(workDir, 'game.atr');
fs.writeFileSync(disk, Buffer.alloc(8 << 20));
run(['--create-partition-table', disk]);
run(['--create-atr', image, 'QD', '720']);
const atr = fs.readFileSync(image);
for (let i = 16; i < atr.length; i++) atr[i] = (i * 7 + (i >> 9)) & 255;
fs.writeFileSync(image, atr);
const original = fs.readFileSync(disk);
const listing = JSON.parse(run(['--json', disk, '-l', '-L'])).results;
const table = listing.find(r => r.kind === 'partition_table').partition_table;
const slots = listing.find(r => r.kind === 'image_slots').image_slots;
const active = table.entries.filter(e => e.active);

// The server, and the address it prints.
// Under timeout, so that it stops by itself even when this test is killed.
server = spawn('timeout', ['60', program, '--serve', disk],
               {cwd: workDir, stdio: ['ignore', 'pipe', 'inherit']});
const address = await new Promise((resolve) => {
  let text = '';
  server.stdout.on('data', chunk => {
    text += chunk;
    const match = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+/);
    if (match) resolve(match[0]);
  });
  server.on('exit', code => fail('the server ended with status ' + code + ':\n' + text));
});

browser = await puppeteer.launch({executablePath: chromium, headless: true,
                                  args: ['--no-sandbox', '--disable-gpu']});
const page = await browser.newPage();
await page.setViewport({width: 1100, height: 760});
page.on('pageerror', error => fail('the page failed: ' + error.message));
await page.goto(address);
await page.waitForSelector('#bar .part[data-target="p1"]');

// The picture: one part per partition, where -l puts it, and the table sectors.
const parts = await page.$$eval('#bar .part', nodes => nodes.map(n => ({
  kind: n.dataset.kind, target: n.dataset.target || '', start: Number(n.dataset.start),
  length: Number(n.dataset.length)})));
const drawn = parts.filter(p => p.kind === 'partition');
check(drawn.length === active.length, 'the picture shows ' + drawn.length + ' partitions, -l ' +
      active.length);
for (const e of active) {
  const part = drawn.find(p => p.target === 'p' + e.number);
  // A packed QD partition (density qd) takes two physical sectors for each of its own.
  check(part && part.start === e.start_sector && part.length === e.sectors * (e.packed ? 2 : 1),
        'partition ' + e.number + ' is not drawn where -l puts it');
}
const ordered = drawn.slice().sort((a, b) => a.start - b.start);
ordered.slice(1).forEach((p, i) => check(ordered[i].start + ordered[i].length <= p.start,
                                         'partitions drawn over each other'));
check(parts.some(p => p.kind === 'table' && p.start === 0), 'the table sectors are not drawn');
// The tables: a row per partition of -l, per slot of -L.
const rows = await page.$$eval('#partitions tbody tr', trs => trs.map(tr =>
  Array.from(tr.children).map(td => td.textContent)));
check(rows.length === active.length, 'the partition table has ' + rows.length + ' rows');
active.forEach((e, i) => {
  check(rows[i][0] === String(e.number) && rows[i][2] === e.density &&
        rows[i][3] === String(e.sectors), 'row ' + i + ' is not partition ' + e.number + ' of -l');
});
const slotRows = await page.$$eval('#slots tbody tr', trs => trs.length);
check(slotRows === slots.entries.length, 'the slot table has ' + slotRows + ' rows, -L ' +
      slots.entries.length);
if (screenshots) await page.screenshot({path: path.join(screenshots, 'disk.png')});

// The ATR dropped on partition 1: a preview, nothing written yet.
await page.evaluate(async (base64) => {
  const bytes = Uint8Array.from(atob(base64), c => c.charCodeAt(0));
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], 'game.atr'));
  const target = document.querySelector('#bar .part[data-target="p1"]');
  target.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                              cancelable: true}));
}, atr.toString('base64'));
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'preview');
const preview = await page.$eval('#preview-text', n => n.textContent);
check(preview.includes('sectors the run would change:') && preview.includes('partition 1'),
      'the preview does not say what the write changes:\n' + preview);
check(fs.readFileSync(disk).equals(original), 'the preview changed the disk');
if (screenshots) await page.screenshot({path: path.join(screenshots, 'preview.png')});

// Confirmed: written, 100 %.
await page.click('#confirm');
await page.waitForFunction(() => document.getElementById('progress-text').textContent === '100 %');
check(!fs.readFileSync(disk).equals(original), 'the change did not reach the disk');

// The backup of partition 1, byte for byte the ATR.
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'done');
await page.click('#cancel');
// Selected in the page itself: the bar is drawn anew after every change.
await page.evaluate(() => document.querySelector('#bar .part[data-target="p1"]').click());
await page.waitForFunction(() => document.getElementById('backup').href.includes('target=p1'));
const backup = await page.evaluate(async () => {
  const response = await fetch(document.getElementById('backup').href);
  const bytes = new Uint8Array(await response.arrayBuffer());
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
});
check(Buffer.from(backup, 'base64').equals(atr), 'the backup of partition 1 is not the ATR');

// Undo: the disk is back to its bytes.
await page.waitForFunction(() => !document.getElementById('undo').disabled);
await page.click('#undo');
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'undone');
check(fs.readFileSync(disk).equals(original), 'after Undo the disk is not what it was');

await browser.close();
browser = null;
server.removeAllListeners('exit');
server.kill('SIGTERM');
// The signal ends the serving as it ends any run: the program dies of it.
const signal = await new Promise(resolve => server.on('exit', (code, sig) => resolve(sig)));
check(signal === 'SIGTERM', 'the server did not end by the signal');
clearTimeout(deadline);
console.log('the page shows the disk as -l and -L list it; a dropped ATR, its backup and Undo work');
