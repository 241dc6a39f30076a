'use strict';
// The page of vuverorov --serve: everything it shows comes from /api/model and
// /api/files, everything it changes is a run of the program on the served device.

const token = new URLSearchParams(location.search).get('t') || '';
let model = null;
let selected = null; // 'p1', 'i5' or null
let pending = null;  // the change the preview shows

function url(path, params) {
  const query = new URLSearchParams(params || {});
  query.set('t', token);
  return path + '?' + query.toString();
}

async function getJson(path, params) {
  const response = await fetch(url(path, params));
  return response.json();
}

async function postJson(path, body) {
  const response = await fetch(url(path), {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  return response.json();
}

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) {
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// The parts of the disk in physical sectors: [{kind, start, length, label, target, info}].
function diskParts(m) {
  const parts = [];
  const table = m.partition_table;
  if (!table) return parts;
  if (table.layout === 'CHS') {
    const spc = table.sectors_per_cylinder;
    parts.push({kind: 'table', start: 0, length: spc, label: 'table',
                info: 'the partition table: cylinder 0'});
    for (const e of table.entries) {
      if (!e.active) continue;
      parts.push({kind: 'partition', start: e.start_cylinder * spc,
                  length: (e.end_cylinder - e.start_cylinder) * spc,
                  label: partitionLabel(e), target: 'p' + e.number, info: partitionInfo(e)});
    }
    // Every slot of the image space; -L lists those that hold an image (or cannot be read).
    const space = table.image_space;
    if (space && space.enabled) {
      const listed = new Map(((m.image_slots && m.image_slots.entries) || []).map(s => [s.slot, s]));
      for (let slot = 1; slot <= space.slots; slot++) {
        const s = listed.get(slot) || {slot, readable: true, density: null};
        parts.push({kind: slotKind(s), start: (space.first_cylinder + (slot - 1) * space.cylinders_per_slot) * spc,
                    length: space.cylinders_per_slot * spc, label: String(slot),
                    target: 'i' + slot, info: slotInfo(s)});
      }
    }
  } else {
    parts.push({kind: 'table', start: 0, length: 2, label: 'table',
                info: 'the partition table: sectors 0 and 1'});
    for (const e of table.entries) {
      if (!e.active) continue;
      // A packed QD partition keeps each 512-byte sector in two physical ones.
      parts.push({kind: 'partition', start: e.start_sector, length: e.sectors * (e.packed ? 2 : 1),
                  label: partitionLabel(e), target: 'p' + e.number, info: partitionInfo(e)});
    }
  }
  // What lies between them belongs to nothing.
  const total = m.device ? m.device.sectors : 0;
  const gaps = [];
  let end = 0;
  for (const part of parts.slice().sort((a, b) => a.start - b.start)) {
    if (part.start > end) gaps.push({start: end, length: part.start - end});
    end = Math.max(end, part.start + part.length);
  }
  if (total > end) gaps.push({start: end, length: total - end});
  for (const gap of gaps) {
    parts.push({kind: 'unused', start: gap.start, length: gap.length, label: '',
                info: 'not used by the table, a partition or an image slot'});
  }
  return parts;
}

function slotKind(s) {
  if (!s.readable) return 'unreadable';
  if (s.catalogue) return 'catalogue';
  return ['SD', 'ED', 'DD', 'QD'].includes(s.density) ? s.density : 'empty';
}

function partitionLabel(e) {
  return e.number + (e.drive !== null && e.drive !== undefined ? ' D' + e.drive + ':' : '');
}

function partitionInfo(e) {
  return 'partition ' + e.number + ', drive ' + (e.drive === null ? '-' : 'D' + e.drive + ':') +
         ', ' + e.density + ', ' + e.sectors + ' sectors' + (e.name ? ', ' + e.name : '');
}

function slotInfo(s) {
  if (!s.readable) return 'image slot ' + s.slot + ': cannot be read';
  if (s.catalogue) return 'image slot ' + s.slot + ': the catalogue of the Image Manager';
  if (!s.density) return 'image slot ' + s.slot + ': empty';
  const entry = catalogueEntry(s.slot);
  return 'image slot ' + s.slot + ': ' + s.density + (s.name ? ', ' + s.name : '') +
         (entry ? ', catalogue position ' + entry.position + ', category ' + entry.category +
                  (entry.category_name.trim() ? ' (' + entry.category_name.trim() + ')' : '') +
                  (entry.basic ? ', BASIC' : '') : '');
}

function catalogueEntry(slot) {
  return model.catalogue ? model.catalogue.entries.find(c => c.slot === slot) : undefined;
}

// The details line: the part pointed at, else the selected one.
let selectedInfo = '';
function showDetails(text) {
  document.getElementById('details').textContent = text || selectedInfo ||
    'Point at a part of the disk for its details; click to select it.';
}

function drawBar() {
  const bar = document.getElementById('bar');
  bar.replaceChildren();
  const total = model.device ? model.device.sectors : 0;
  if (!total) return;
  for (const part of diskParts(model)) {
    const node = el('div', {'class': 'part ' + part.kind, 'data-kind': part.kind,
                            'data-start': part.start, 'data-length': part.length,
                            title: part.info}, part.label);
    node.style.left = (100 * part.start / total) + '%';
    node.style.width = Math.max(100 * part.length / total, 0.15) + '%';
    if (part.target) node.dataset.target = part.target;
    if (part.target && part.target === selected) node.classList.add('selected');
    const details = part.info + ' (sectors ' + part.start + '-' + (part.start + part.length - 1) + ')';
    if (part.target && part.target === selected) selectedInfo = details;
    node.addEventListener('mouseenter', () => showDetails(details));
    node.addEventListener('mouseleave', () => showDetails());
    node.addEventListener('click', () => {
      if (!part.target) return;
      selectedInfo = details;
      select(part.target);
    });
    bar.append(node);
  }
  showDetails();
}

// A sortable table: columns [{title, value(row)}]; a click on a heading sorts by it.
function fillTable(id, columns, rows, targetOf) {
  const table = document.getElementById(id);
  let order = {column: -1, up: true};
  function render() {
    const sorted = rows.slice();
    if (order.column >= 0) {
      const value = columns[order.column].value;
      sorted.sort((a, b) => {
        const x = value(a), y = value(b);
        const c = typeof x === 'number' && typeof y === 'number' ? x - y
                : String(x).localeCompare(String(y));
        return order.up ? c : -c;
      });
    }
    const head = el('tr', {}, ...columns.map((c, i) => el('th', {onclick: () => {
      order = {column: i, up: order.column === i ? !order.up : true};
      render();
    }}, c.title + (order.column === i ? (order.up ? ' ▲' : ' ▼') : ''))));
    const body = sorted.map(row => {
      const tr = el('tr', {}, ...columns.map(c => el('td', {}, c.value(row) ?? '')));
      const target = targetOf ? targetOf(row) : null;
      if (target) {
        tr.dataset.target = target;
        if (target === selected) tr.classList.add('selected');
        tr.addEventListener('click', () => select(target));
      }
      return tr;
    });
    table.replaceChildren(el('thead', {}, head), el('tbody', {}, ...body));
  }
  render();
}

function drawTables() {
  const table = model.partition_table;
  const entries = table ? table.entries.filter(e => e.active) : [];
  fillTable('partitions', [
    {title: 'number', value: e => e.number},
    {title: 'drive', value: e => e.drive === null ? '' : 'D' + e.drive + ':'},
    {title: 'density', value: e => e.density},
    {title: 'sectors', value: e => e.sectors},
    ...(table && table.layout === 'CHS'
      ? [{title: 'start cylinder', value: e => e.start_cylinder},
         {title: 'end cylinder', value: e => e.end_cylinder}]
      : [{title: 'start sector', value: e => e.start_sector}]),
    {title: 'name', value: e => e.name || ''},
  ], entries, e => 'p' + e.number);
  const slots = model.image_slots && model.image_slots.enabled ? model.image_slots.entries : [];
  fillTable('slots', [
    {title: 'slot', value: s => s.slot},
    {title: 'density', value: s => s.readable ? (s.density || '') : 'unreadable'},
    {title: 'name', value: s => s.name || ''},
    {title: 'catalogue', value: s => s.catalogue ? 'holds the catalogue'
                                   : catalogueEntry(s.slot) ? 'position ' + catalogueEntry(s.slot).position : ''},
  ], slots, s => 'i' + s.slot);
  document.getElementById('slots-note').textContent = model.image_slots && model.image_slots.enabled ? ''
    : 'The disk has no image space.';
  document.getElementById('catalogue-note').textContent = model.catalogue ? ''
    : 'The image space holds no catalogue of the Image Manager.';
  document.getElementById('catalogue-actions').hidden = !model.catalogue;
  const catalogue = model.catalogue ? model.catalogue.entries : [];
  fillTable('catalogue', [
    {title: 'position', value: c => c.position},
    {title: 'slot', value: c => c.slot},
    {title: 'name', value: c => c.name || ''},
    {title: 'category', value: c => c.category_name || c.category},
    {title: 'BASIC', value: c => c.basic ? 'yes' : ''},
    {title: 'density', value: c => c.density},
  ], catalogue, c => 'i' + c.slot);
}

async function load() {
  model = await getJson('/api/model');
  document.getElementById('device').textContent = model.device ?
    model.device.path + ' (' + model.device.sectors + ' sectors)' : '';
  document.getElementById('undo').disabled = !model.undo;
  fillCategories();
  drawBar();
  drawTables();
  updateActions();
  if (selected) await showFiles();
}

// The categories an image written onto a slot may get (-Ic), by the catalogue's names.
function fillCategories() {
  const box = document.getElementById('category');
  const chosen = box.value;
  const names = model.catalogue ? model.catalogue.categories : [];
  const options = [el('option', {value: '0'}, '1 (or the one it has)')];
  for (let number = 1; number <= 20; number++) {
    const named = names.find(c => c.number === number);
    const name = named ? named.name.trim() : '';
    options.push(el('option', {value: String(number)}, number + (name ? ' ' + name : '')));
  }
  box.replaceChildren(...options);
  box.value = chosen || '0';
}

// What the selection allows: a download and host files for a partition or slot,
// clearing for a slot, the catalogue's flags for a write onto a slot.
function updateActions() {
  const backup = document.getElementById('backup');
  backup.classList.toggle('disabled', !selected);
  if (!selected) backup.removeAttribute('href');
  document.getElementById('host-files').disabled = !selected;
  document.getElementById('host-files-button').classList.toggle('disabled', !selected);
  document.getElementById('clear-slot').disabled = !selected || selected[0] !== 'i';
  document.getElementById('catalogue-flags').hidden =
    !(model && model.catalogue) || (selected !== null && selected[0] === 'p');
}

async function select(target) {
  selected = target;
  document.getElementById('selected').textContent =
    (target[0] === 'p' ? 'partition ' : 'image slot ') + target.slice(1);
  document.getElementById('backup').href = url('/api/backup', {target});
  drawBar();
  drawTables();
  updateActions();
  await showFiles();
}

// The files of the selected partition or slot as a tree.
async function showFiles() {
  const box = document.getElementById('files');
  const target = selected;
  const answer = await getJson('/api/files', {target});
  if (target !== selected) return; // another was selected meanwhile
  const doc = answer.document;
  let files = null;
  for (const r of (doc && doc.results) || []) if (r.kind === 'files') files = r.files;
  if (!files || !files.file_system) {
    box.replaceChildren(el('p', {}, 'no file system found'));
    return;
  }
  const root = {children: new Map(), entry: null};
  for (const entry of files.entries) {
    const parts = entry.path.split(/[\/>]/).filter(p => p);
    let node = root;
    for (const part of parts) {
      if (!node.children.has(part)) node.children.set(part, {children: new Map(), entry: null});
      node = node.children.get(part);
    }
    node.entry = entry;
  }
  function list(node, dir) {
    const ul = el('ul');
    for (const [name, child] of node.children) {
      const isDir = child.entry ? child.entry.directory : true;
      const li = el('li', {'class': isDir ? 'dir' : 'file'}, el('span', {}, name));
      const remove = el('a', {href: '#', onclick: ev => {
        ev.preventDefault();
        propose({op: 'delete', target, dir, names: [name]}, 'Delete ' + (dir ? dir + '/' : '') + name);
      }}, 'delete');
      if (!isDir) {
        li.append(' ', child.entry.size ?? '', ' bytes',
          el('a', {href: url('/api/extract', {target, dir, name})}, 'download'), remove);
      } else {
        const path = dir ? dir + '/' + name : name;
        // Host files dropped on a directory go into it; a click makes it the one the
        // file picker adds to.
        li.dataset.dir = path;
        li.firstChild.addEventListener('click', () => {
          document.getElementById('add-dir').value = path;
        });
        // An empty directory may be deleted.
        if (child.children.size === 0) li.append(remove);
        li.append(list(child, path));
      }
      ul.append(li);
    }
    return ul;
  }
  box.replaceChildren(el('div', {}, files.file_system.kind + ', ' +
                             files.file_system.free_sectors + ' free sectors'), list(root, ''));
}

// The lines a run printed, and what it changed, from its document.
function describe(answer) {
  if (answer.error) return answer.error;
  const doc = answer.document;
  if (!doc) return 'no answer';
  const lines = [];
  for (const r of doc.results || []) {
    lines.push('> ' + r.texts.join(' '));
    for (const m of r.messages || []) lines.push(m);
    for (const c of r.changes || []) {
      lines.push('  ' + (c.action || '') + ' ' + (c.name ? c.name + ' on ' : '') + (c.target || '') +
                 (c.source ? ' from ' + c.source : ''));
    }
  }
  for (const m of doc.messages || []) lines.push(m);
  return lines.join('\n');
}

// The progress bar; hidden while there is nothing to show (text null).
function setProgress(percent, text) {
  document.getElementById('progress').hidden = text === null;
  document.getElementById('progress-bar').style.width = percent + '%';
  document.getElementById('progress-text').textContent = text || (Math.round(percent) + ' %');
}

// Sends a file to the server as it is read, with its progress; the upload's id.
function upload(file, target, joining) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    const params = {target, name: file.name};
    if (joining) params.upload = joining;
    request.open('POST', url('/api/upload', params));
    request.upload.onprogress = ev => {
      if (ev.lengthComputable) {
        const percent = 100 * ev.loaded / ev.total;
        setProgress(percent, 'uploading ' + file.name + ': ' + Math.round(percent) + ' %');
      }
    };
    request.onload = () => {
      const answer = JSON.parse(request.responseText || '{}');
      if (request.status === 200) resolve(answer.upload); else reject(answer.error || 'upload failed');
    };
    request.onerror = () => reject('upload failed');
    request.send(file);
  });
}

async function propose(change, title) {
  const dialog = document.getElementById('preview');
  document.getElementById('preview-title').textContent = title;
  document.getElementById('preview-text').textContent = 'working out what it would change…';
  document.getElementById('confirm').disabled = true;
  dialog.dataset.state = 'working';
  setProgress(0, null);
  if (!dialog.open) dialog.showModal();
  const answer = await postJson('/api/preview', change);
  const ok = answer.document && answer.status === 0;
  document.getElementById('preview-text').textContent =
    (ok ? 'A dry run of it would do this:\n\n' : 'A dry run of it fails; it cannot be written:\n\n') +
    describe(answer);
  pending = ok ? change : null;
  document.getElementById('confirm').disabled = !ok;
  dialog.dataset.state = ok ? 'preview' : 'refused';
}

async function confirmChange() {
  if (!pending) return;
  const change = pending;
  pending = null;
  document.getElementById('confirm').disabled = true;
  setProgress(0, 'writing…');
  // The sectors written so far, while the change runs.
  let running = true;
  const poll = (async () => {
    while (running) {
      await new Promise(resolve => setTimeout(resolve, 200));
      const progress = await getJson('/api/progress');
      if (running && progress.busy) setProgress(progress.percent, 'writing ' + progress.percent + ' %');
    }
  })();
  const answer = change.undo ? await postJson('/api/undo', {}) : await postJson('/api/change', change);
  running = false;
  await poll;
  document.getElementById('preview-text').textContent = describe(answer);
  await load();
  setProgress(100, answer.status === 0 ? '100 %' : 'failed');
  document.getElementById('preview').dataset.state =
    answer.status !== 0 ? 'failed' : change.undo ? 'undone' : 'done';
}

async function writeImage(file) {
  const target = selected || 'next';
  const dialog = document.getElementById('preview');
  document.getElementById('preview-title').textContent = 'Write ' + file.name;
  document.getElementById('preview-text').textContent = '';
  document.getElementById('confirm').disabled = true;
  dialog.dataset.state = 'working';
  if (!dialog.open) dialog.showModal();
  try {
    const id = await upload(file, target);
    const change = {op: 'write', target, upload: id};
    if (target[0] !== 'p') {
      // The next free slot is the catalogue's; another slot goes into it when asked.
      change.catalogue = target === 'next' ||
        (!!model.catalogue && document.getElementById('catalogue-entry').checked);
      if (change.catalogue) {
        change.category = Number(document.getElementById('category').value) || 0;
        change.basic = document.getElementById('basic').checked;
      }
    }
    await propose(change, 'Write ' + file.name + ' onto ' +
                  (target === 'next' ? 'the next free slot' : document.getElementById('selected').textContent));
  } catch (error) {
    document.getElementById('preview-text').textContent = String(error);
  }
}

// Host files into dir of the selected volume (the directory of the form when not given).
async function addFiles(files, dir) {
  if (!selected) return;
  if (dir === undefined) dir = document.getElementById('add-dir').value.trim();
  const dialog = document.getElementById('preview');
  document.getElementById('preview-title').textContent = 'Add ' + files.map(f => f.name).join(', ');
  document.getElementById('preview-text').textContent = '';
  document.getElementById('confirm').disabled = true;
  dialog.dataset.state = 'working';
  if (!dialog.open) dialog.showModal();
  try {
    // The files go into one upload, which the change adds.
    let id = null;
    for (const file of files) id = await upload(file, selected, id);
    await propose({op: 'add', target: selected, dir, upload: id},
                  'Add ' + files.map(f => f.name).join(', ') + ' to ' +
                  document.getElementById('selected').textContent);
  } catch (error) {
    document.getElementById('preview-text').textContent = String(error);
  }
}

// Undo, as every change, is first shown as a dry run and done when confirmed.
async function undo() {
  const dialog = document.getElementById('preview');
  document.getElementById('preview-title').textContent = 'Undo the last change';
  document.getElementById('preview-text').textContent = 'working out what it would write back…';
  document.getElementById('confirm').disabled = true;
  dialog.dataset.state = 'working';
  setProgress(0, null);
  if (!dialog.open) dialog.showModal();
  const answer = await postJson('/api/undo', {preview: true});
  const ok = answer.document && answer.status === 0;
  document.getElementById('preview-text').textContent =
    (ok ? 'Undo would write back this:\n\n' : 'Undo would fail:\n\n') + describe(answer);
  pending = ok ? {undo: true} : null;
  document.getElementById('confirm').disabled = !ok;
  dialog.dataset.state = ok ? 'preview' : 'refused';
}

window.addEventListener('DOMContentLoaded', () => {
  document.getElementById('reload').addEventListener('click', load);
  document.getElementById('undo').addEventListener('click', undo);
  document.getElementById('confirm').addEventListener('click', confirmChange);
  document.getElementById('cancel').addEventListener('click', () => {
    pending = null;
    document.getElementById('preview').close();
  });
  document.getElementById('image-file').addEventListener('change', ev => {
    if (ev.target.files.length) writeImage(ev.target.files[0]);
    ev.target.value = '';
  });
  document.getElementById('host-files').addEventListener('change', ev => {
    if (ev.target.files.length) addFiles(Array.from(ev.target.files));
    ev.target.value = '';
  });
  document.getElementById('clear-slot').addEventListener('click', () => {
    if (selected && selected[0] === 'i') {
      propose({op: 'clear', slots: selected.slice(1)}, 'Clear image slot ' + selected.slice(1));
    }
  });
  for (const button of document.querySelectorAll('#catalogue-actions button')) {
    button.addEventListener('click', () =>
      propose({op: 'sort', order: button.dataset.order}, 'Sort the catalogue'));
  }
  // A drop zone: marked while files are dragged over it, then given the files.
  function dropZone(zone, marked, dropped) {
    zone.addEventListener('dragover', ev => { ev.preventDefault(); marked.classList.add('over'); });
    zone.addEventListener('dragleave', () => marked.classList.remove('over'));
    zone.addEventListener('drop', ev => {
      ev.preventDefault();
      marked.classList.remove('over');
      if (ev.dataTransfer.files.length) dropped(ev, Array.from(ev.dataTransfer.files));
    });
  }
  // An image dropped on a part of the bar is written onto it; on the drop field, onto the
  // selected partition or slot.
  const drop = document.getElementById('drop');
  for (const zone of [drop, document.getElementById('bar')]) {
    dropZone(zone, drop, (ev, files) => {
      const part = ev.target.closest && ev.target.closest('.part');
      if (part && part.dataset.target) select(part.dataset.target);
      writeImage(files[0]);
    });
  }
  // Host files dropped on the file tree are added to the directory they land on.
  const tree = document.getElementById('files');
  dropZone(tree, tree, (ev, files) => {
    const dir = ev.target.closest && ev.target.closest('li.dir');
    addFiles(files, dir ? dir.dataset.dir : '');
  });
  load();
});
