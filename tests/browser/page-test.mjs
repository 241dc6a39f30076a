// The web page of "vuverorov --serve" in headless Chromium. On a card with a CHS table and
// an image space: the picture (partitions, every slot by its state, the catalogue's slot)
// and the tables against -l, -L and -IL, the details of a slot, the files of another as a
// tree and a host file dropped on it. On a disk with the default LBA table: the picture
// and the table against -l, an ATR dropped on partition 1, previewed and named by its own
// name, confirmed and written, the partition downloaded as an ATR and compared with it,
// and Undo, previewed and confirmed, after which the disk holds its bytes again.
//   node page-test.mjs PROGRAM CHROMIUM WORKDIR [SCREENSHOT_DIR]
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [program, chromium, workDir, screenshots] = process.argv.slice(2);
const deadline = setTimeout(() => fail('the test took longer than 50 s'), 50000);
const servers = [];
let browser = null;

function fail(message) {
  console.error('FAILED: ' + message);
  for (const server of servers) server.kill('SIGTERM');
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

function results(args) {
  return JSON.parse(run(['--json', ...args])).results;
}

function result(list, kind) {
  const found = list.find(r => r.kind === kind);
  return found ? found[kind] : null;
}

// The LBA disk: the default table on 8 MiB; the image: QD sectors with a pattern.
const disk = path.join(workDir, 'card.img');
const image = path.join(workDir, 'my game.atr');
fs.writeFileSync(disk, Buffer.alloc(8 << 20));
run(['--create-partition-table', disk]);
run(['--create-atr', image, 'QD', '720']);
const atr = fs.readFileSync(image);
for (let i = 16; i < atr.length; i++) atr[i] = (i * 7 + (i >> 9)) & 255;
fs.writeFileSync(image, atr);
const original = fs.readFileSync(disk);
const listing = results([disk, '-l', '-L']);
const table = result(listing, 'partition_table');
const active = table.entries.filter(e => e.active);

// The CHS card: 620 cylinders of 8 sectors; partition 1 (D1:, SD) on cylinder 1,
// partition 2 (D2:, DD) on cylinders 2-3, and 4 image slots of 91 cylinders from cylinder
// 256. Its table sector holds each byte in the low byte of a 16-bit word.
const chs = path.join(workDir, 'chs.img');
{
  const cylinders = 620, sectorsPerTrack = 8;
  const data = Buffer.alloc(256);
  data.writeUInt16LE(cylinders - 1, 0);       // cylinders - 1
  data[2] = 0;                                // heads - 1
  data[3] = sectorsPerTrack;
  data[4] = 2;                                // partitions
  data[5] = 0x03;                             // drive bits: D1: and D2:
  data[6] = 1;                                // image space from cylinder 1 * 256
  data[7] = 91;                               // cylinders per slot
  [[1, 1, 2, 0x00, 'GAMES'], [2, 2, 4, 0x01, 'WORK']].forEach(([drive, start, end, code, name], i) => {
    const entry = 8 * (i + 1);                // drive, start, end (after it), density
    data[entry] = drive;
    data.writeUInt16LE(start, entry + 1);
    data.writeUInt16LE(end, entry + 3);
    data[entry + 5] = code;
    data.write(name.padEnd(8), 128 + 8 * i, 'latin1');
  });
  const card = Buffer.alloc(cylinders * sectorsPerTrack * 512);
  for (let i = 0; i < 256; i++) card[2 * i] = data[i];
  fs.writeFileSync(chs, card);
}
// Slot 1 an empty SD image, slot 2 one with a DOS 2 file system and a file, slot 3 empty;
// the catalogue (slot 4) lists the first two.
const blank = path.join(workDir, 'blank.atr');
const volume = path.join(workDir, 'volume.atr');
const hello = path.join(workDir, 'hello.txt');
fs.writeFileSync(hello, 'hello');
run(['--create-atr', blank, 'SD', '720']);
run(['--create-atr', volume, 'SD', '720', '--format', 'dos2', '--add', hello]);
run(['--quiet', chs, '-i', '1', '-w', blank, '-i', '2', '-w', volume, '-Ii']);
const chsListing = results([chs, '-l', '-L', '-IL']);
const chsTable = result(chsListing, 'partition_table');
const chsSlots = result(chsListing, 'image_slots');
const chsCatalogue = result(chsListing, 'catalogue');
check(chsSlots.enabled && chsSlots.slots === 4 && chsCatalogue.entries.length === 2,
      'the card was not made as meant:\n' + JSON.stringify(chsListing));

// A server for a disk, and the address it prints. Under timeout, so that it stops by
// itself even when this test is killed.
function serve(device) {
  const server = spawn('timeout', ['60', program, '--serve', device],
                       {cwd: workDir, stdio: ['ignore', 'pipe', 'inherit']});
  servers.push(server);
  return new Promise((resolve) => {
    let text = '';
    server.stdout.on('data', chunk => {
      text += chunk;
      const match = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+/);
      if (match) resolve(match[0]);
    });
    server.on('exit', code => fail('the server of ' + device + ' ended with status ' + code + ':\n' + text));
  });
}

// Named as the user names them, in the directory of the run.
const [address, chsAddress] = await Promise.all([serve('card.img'), serve('chs.img')]);
browser = await puppeteer.launch({executablePath: chromium, headless: true,
                                  args: ['--no-sandbox', '--disable-gpu']});

async function open(where) {
  const page = await browser.newPage();
  await page.setViewport({width: 1100, height: 760});
  page.on('pageerror', error => fail('the page failed: ' + error.message));
  await page.goto(where);
  await page.waitForSelector('#bar .part[data-target="p1"]');
  return page;
}

// The parts of the picture, and the cells of a table's rows.
function drawnParts(page) {
  return page.$$eval('#bar .part', nodes => nodes.map(n => ({
    kind: n.dataset.kind, target: n.dataset.target || '', start: Number(n.dataset.start),
    length: Number(n.dataset.length)})));
}

function rowsOf(page, id) {
  return page.$$eval('#' + id + ' tbody tr', trs => trs.map(tr =>
    Array.from(tr.children).map(td => td.textContent)));
}

// The partitions drawn where -l puts them, none over another, the table sectors first.
async function checkPartitions(page, entries, startOf) {
  const parts = await drawnParts(page);
  const drawn = parts.filter(p => p.kind === 'partition');
  check(drawn.length === entries.length, 'the picture shows ' + drawn.length + ' partitions, -l ' +
        entries.length);
  for (const e of entries) {
    const part = drawn.find(p => p.target === 'p' + e.number);
    const [start, length] = startOf(e);
    check(part && part.start === start && part.length === length,
          'partition ' + e.number + ' is not drawn where -l puts it');
  }
  const ordered = parts.slice().sort((a, b) => a.start - b.start);
  ordered.slice(1).forEach((p, i) => check(ordered[i].start + ordered[i].length <= p.start,
                                           'parts drawn over each other'));
  check(ordered[0].kind === 'table' && ordered[0].start === 0, 'the table sectors are not drawn');
  const rows = await rowsOf(page, 'partitions');
  check(rows.length === entries.length, 'the partition table has ' + rows.length + ' rows');
  entries.forEach((e, i) => {
    check(rows[i][0] === String(e.number) && rows[i][2] === e.density &&
          rows[i][3] === String(e.sectors), 'row ' + i + ' is not partition ' + e.number + ' of -l');
  });
  return parts;
}

// The CHS card: the partitions by their cylinders, every slot by its state.
{
  const page = await open(chsAddress);
  const spc = chsTable.sectors_per_cylinder;
  const parts = await checkPartitions(page, chsTable.entries.filter(e => e.active),
    e => [e.start_cylinder * spc, (e.end_cylinder - e.start_cylinder) * spc]);
  const space = chsTable.image_space;
  const kinds = {1: 'SD', 2: 'SD', 3: 'empty', 4: 'catalogue'};
  for (let slot = 1; slot <= space.slots; slot++) {
    const part = parts.find(p => p.target === 'i' + slot);
    check(part && part.kind === kinds[slot] &&
          part.start === (space.first_cylinder + (slot - 1) * space.cylinders_per_slot) * spc &&
          part.length === space.cylinders_per_slot * spc,
          'slot ' + slot + ' is not drawn as ' + kinds[slot] + ' where -l puts it: ' + JSON.stringify(part));
  }
  const slotRows = await rowsOf(page, 'slots');
  check(JSON.stringify(slotRows.map(r => [r[0], r[1], r[2]])) ===
        JSON.stringify(chsSlots.entries.map(s => [String(s.slot), s.density, s.name])),
        'the slot table is not -L: ' + JSON.stringify(slotRows));
  const catalogueRows = await rowsOf(page, 'catalogue');
  check(JSON.stringify(catalogueRows.map(r => [r[0], r[1]])) ===
        JSON.stringify(chsCatalogue.entries.map(c => [String(c.position), String(c.slot)])),
        'the catalogue table is not -IL: ' + JSON.stringify(catalogueRows));
  // A click on a heading sorts the table by it, a second one the other way.
  await page.click('#catalogue th:nth-child(2)');
  await page.click('#catalogue th:nth-child(2)');
  const sorted = (await rowsOf(page, 'catalogue')).map(r => r[1]);
  check(sorted.join() === '2,1', 'the catalogue does not sort by slot, descending: ' + sorted);
  // Pointing at the empty slot tells what it is; a click on slot 2 shows its files.
  await page.hover('#bar .part[data-target="i3"]');
  const details = await page.$eval('#details', n => n.textContent);
  check(details.startsWith('image slot 3: empty'), 'the details of slot 3 say: ' + details);
  await page.click('#bar .part[data-target="i2"]');
  await page.waitForFunction(() => document.querySelector('#files li.file'));
  const files = await page.$$eval('#files li.file > span', spans => spans.map(s => s.textContent));
  check(files.join() === 'HELLO.TXT', 'the files of slot 2 are shown as ' + files);
  if (screenshots) await page.screenshot({path: path.join(screenshots, 'card.png')});
  // A host file dropped on the tree: the preview of adding it, left unconfirmed.
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['note'], 'read me.txt'));
    document.querySelector('#files li.file').dispatchEvent(new DragEvent('drop', {
      dataTransfer: transfer, bubbles: true, cancelable: true}));
  });
  await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'preview');
  const adding = await page.$eval('#preview-text', n => n.textContent);
  check(adding.includes('adding read me.txt as README.TXT: OK'), 'the preview of adding says:\n' + adding);
  await page.click('#cancel');
  await page.close();
}

// The LBA disk: its partitions by their sectors (a packed QD partition, density qd, takes
// two physical sectors for each of its own), and no image space.
const page = await open(address);
await checkPartitions(page, active, e => [e.start_sector, e.sectors * (e.packed ? 2 : 1)]);
check((await rowsOf(page, 'slots')).length === 0, 'a disk without image space shows slots');

// The ATR dropped on partition 1: a preview that names it as the user does, nothing
// written yet.
await page.evaluate(async (base64) => {
  const bytes = Uint8Array.from(atob(base64), c => c.charCodeAt(0));
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], 'my game.atr'));
  const target = document.querySelector('#bar .part[data-target="p1"]');
  target.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                              cancelable: true}));
}, atr.toString('base64'));
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'preview');
const preview = await page.$eval('#preview-text', n => n.textContent);
check(preview.includes('sectors the run would change:') && preview.includes('partition 1') &&
      preview.includes('writing my game.atr to partition 1') && !preview.includes('vuverorov-serve-'),
      'the preview does not say what the write changes:\n' + preview);
check(fs.readFileSync(disk).equals(original), 'the preview changed the disk');
if (screenshots) await page.screenshot({path: path.join(screenshots, 'preview.png')});

// Confirmed: written, 100 %.
await page.click('#confirm');
await page.waitForFunction(() => document.getElementById('progress-text').textContent === '100 %');
check(!fs.readFileSync(disk).equals(original), 'the change did not reach the disk');
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'done');
const done = await page.$eval('#preview-text', n => n.textContent);
check(done.includes('writing my game.atr to partition 1') && !done.includes('vuverorov-serve-'),
      'the result does not name the file as the user does:\n' + done);

// The backup of partition 1, byte for byte the ATR.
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

// Undo: previewed, nothing written yet; confirmed, the disk is back to its bytes.
await page.waitForFunction(() => !document.getElementById('undo').disabled);
await page.click('#undo');
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'preview');
const undoPreview = await page.$eval('#preview-text', n => n.textContent);
check(undoPreview.includes('sectors the run would change:'), 'the preview of Undo says:\n' + undoPreview);
check(!fs.readFileSync(disk).equals(original), 'the preview of Undo changed the disk');
await page.click('#confirm');
await page.waitForFunction(() => document.getElementById('preview').dataset.state === 'undone');
check(fs.readFileSync(disk).equals(original), 'after Undo the disk is not what it was');

await browser.close();
browser = null;
// The signal ends the serving as it ends any run: the program dies of it.
for (const server of servers) {
  server.removeAllListeners('exit');
  server.kill('SIGTERM');
  const signal = await new Promise(resolve => server.on('exit', (code, sig) => resolve(sig)));
  check(signal === 'SIGTERM', 'the server did not end by the signal');
}
clearTimeout(deadline);
console.log('the page shows the disks as -l, -L and -IL list them; a dropped ATR, its backup and ' +
            'Undo work');
