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
    const space = table.image_space;
    if (space && space.enabled && m.image_slots) {
      const last = m.image_slots.slots;
      for (const s of m.image_slots.entries) {
        const catalogue = m.catalogue && s.slot === last;
        const kind = catalogue ? 'catalogue' : slotKind(s);
        parts.push({kind, start: (space.first_cylinder + (s.slot - 1) * space.cylinders_per_slot) * spc,
                    length: space.cylinders_per_slot * spc, label: String(s.slot),
                    target: 'i' + s.slot, info: slotInfo(s, catalogue)});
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
  return parts;
}

function slotKind(s) {
  if (!s.readable || !s.density || s.density === 'empty') return 'empty';
  return ['SD', 'ED', 'DD'].includes(s.density) ? s.density : 'empty';
}

function partitionLabel(e) {
  return e.number + (e.drive !== null && e.drive !== undefined ? ' D' + e.drive + ':' : '');
}

function partitionInfo(e) {
  return 'partition ' + e.number + ', drive ' + (e.drive === null ? '-' : 'D' + e.drive + ':') +
         ', ' + e.density + ', ' + e.sectors + ' sectors' + (e.name ? ', ' + e.name : '');
}

function slotInfo(s, catalogue) {
  if (catalogue) return 'image slot ' + s.slot + ': the catalogue of the Image Manager';
  if (!s.readable) return 'image slot ' + s.slot + ': cannot be read';
  return 'image slot ' + s.slot + ': ' + (s.density || 'empty') + (s.name ? ', ' + s.name : '');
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
    node.addEventListener('mouseenter', () => {
      document.getElementById('details').textContent =
        part.info + ' (sectors ' + part.start + '-' + (part.start + part.length - 1) + ')';
    });
    node.addEventListener('click', () => { if (part.target) select(part.target); });
    bar.append(node);
  }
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
    {title: 'start', value: e => table.layout === 'CHS' ? e.start_cylinder : e.start_sector},
    {title: 'name', value: e => e.name || ''},
  ], entries, e => 'p' + e.number);
  const slots = model.image_slots && model.image_slots.enabled ? model.image_slots.entries : [];
  fillTable('slots', [
    {title: 'slot', value: s => s.slot},
    {title: 'density', value: s => s.readable ? (s.density || '') : 'unreadable'},
    {title: 'name', value: s => s.name || ''},
    {title: 'in catalogue', value: s => s.catalogue ? 'yes' : ''},
  ], slots, s => 'i' + s.slot);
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
  drawBar();
  drawTables();
  if (selected) await showFiles();
}

async function select(target) {
  selected = target;
  document.getElementById('selected').textContent =
    (target[0] === 'p' ? 'partition ' : 'image slot ') + target.slice(1);
  document.getElementById('backup').href = url('/api/backup', {target});
  drawBar();
  drawTables();
  await showFiles();
}

// The files of the selected partition or slot as a tree.
async function showFiles() {
  const box = document.getElementById('files');
  const answer = await getJson('/api/files', {target: selected});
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
      if (!isDir) {
        li.append(' ', child.entry.size ?? '', ' bytes',
          el('a', {href: url('/api/extract', {target: selected, dir, name})}, 'download'),
          el('a', {href: '#', onclick: ev => {
            ev.preventDefault();
            propose({op: 'delete', target: selected, dir, names: [name]},
                    'Delete ' + (dir ? dir + '/' : '') + name);
          }}, 'delete'));
      } else {
        const path = dir ? dir + '/' + name : name;
        // A click on a directory makes it the one host files are added to.
        li.firstChild.addEventListener('click', () => {
          document.getElementById('add-dir').value = path;
        });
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

function setProgress(percent, text) {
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
      if (ev.lengthComputable) setProgress(50 * ev.loaded / ev.total, 'uploading ' + file.name);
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
  setProgress(0, '');
  if (!dialog.open) dialog.showModal();
  const answer = await postJson('/api/preview', change);
  document.getElementById('preview-text').textContent =
    'A dry run of it would do this:\n\n' + describe(answer);
  pending = change;
  document.getElementById('confirm').disabled = !(answer.document && answer.status === 0);
  dialog.dataset.state = 'preview';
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
  const answer = await postJson('/api/change', change);
  running = false;
  await poll;
  document.getElementById('preview-text').textContent = describe(answer);
  await load();
  setProgress(100, answer.status === 0 ? '100 %' : 'failed');
  document.getElementById('preview').dataset.state = answer.status === 0 ? 'done' : 'failed';
}

async function writeImage(file) {
  const target = selected || 'next';
  const dialog = document.getElementById('preview');
  document.getElementById('preview-title').textContent = 'Write ' + file.name;
  document.getElementById('preview-text').textContent = '';
  if (!dialog.open) dialog.showModal();
  try {
    const id = await upload(file, target);
    const change = {op: 'write', target, upload: id};
    if (target[0] !== 'p') {
      change.category = Number(document.getElementById('category').value) || 0;
      change.basic = document.getElementById('basic').checked;
    }
    await propose(change, 'Write ' + file.name + ' onto ' +
                  (target === 'next' ? 'the next free slot' : document.getElementById('selected').textContent));
  } catch (error) {
    document.getElementById('preview-text').textContent = String(error);
  }
}

async function addFiles(files) {
  if (!selected) return;
  const dialog = document.getElementById('preview');
  if (!dialog.open) dialog.showModal();
  try {
    // The files go into one upload, which the change adds.
    let id = null;
    for (const file of files) id = await upload(file, selected, id);
    const dir = document.getElementById('add-dir').value.trim();
    await propose({op: 'add', target: selected, dir, upload: id},
                  'Add ' + files.map(f => f.name).join(', ') + ' to ' +
                  document.getElementById('selected').textContent);
  } catch (error) {
    document.getElementById('preview-text').textContent = String(error);
  }
}

async function undo() {
  const dialog = document.getElementById('preview');
  document.getElementById('preview-title').textContent = 'Undo the last change';
  document.getElementById('confirm').disabled = true;
  if (!dialog.open) dialog.showModal();
  const answer = await postJson('/api/undo', {});
  document.getElementById('preview-text').textContent = describe(answer);
  await load();
  dialog.dataset.state = answer.status === 0 ? 'undone' : 'failed';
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
  const drop = document.getElementById('drop');
  const bar = document.getElementById('bar');
  for (const zone of [drop, bar]) {
    zone.addEventListener('dragover', ev => { ev.preventDefault(); drop.classList.add('over'); });
    zone.addEventListener('dragleave', () => drop.classList.remove('over'));
    zone.addEventListener('drop', ev => {
      ev.preventDefault();
      drop.classList.remove('over');
      const part = ev.target.closest && ev.target.closest('.part');
      if (part && part.dataset.target) {
        selected = part.dataset.target;
        select(selected);
      }
      if (ev.dataTransfer.files.length) writeImage(ev.dataTransfer.files[0]);
    });
  }
  load();
});
