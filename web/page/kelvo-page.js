// The page around kelvo: each run is an instance of its own of kelvo.js's
// module, compiled once; the board lives here between runs, handed to each
// run and taken back at its end.
'use strict';

const FRAME_WIDTH = 640;
const FRAME_HEIGHT = 400;
const FRAME_BYTES = FRAME_WIDTH * FRAME_HEIGHT * 3;
const BOARD_PACE_NS = 1000;

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context = canvas.getContext('2d');
const picture = context.createImageData(FRAME_WIDTH, FRAME_HEIGHT);

let compiled = null;        // the WebAssembly module, compiled once
let board = null;           // the board's bytes between runs; null: just switched on
let frameOffset = 0;        // where the frame lies in the board's bytes
let breakAsked = false;
let running = false;
let lastTrace = new Uint8Array(0);
let chosen = null;          // {name, bytes}
let choosing = Promise.resolve();  // the file picked last, once it is read

// Each byte as the character of that code, so that the text holds what kelvo
// wrote, escapes and all, and gives the bytes back the same way.
function bytesAsText(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 8192) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 8192));
  }
  return text;
}

function showFrame(bytes) {
  const rgba = picture.data;
  for (let from = 0, to = 0; from < FRAME_BYTES; from += 3, to += 4) {
    rgba[to] = bytes[from];
    rgba[to + 1] = bytes[from + 1];
    rgba[to + 2] = bytes[from + 2];
    rgba[to + 3] = 255;
  }
  context.putImageData(picture, 0, 0);
}

async function compile() {
  if (compiled === null) {
    const response = await fetch('kelvo.wasm');
    compiled = await WebAssembly.compile(await response.arrayBuffer());
  }
  return compiled;
}

// The console's colours, as kelvo's escapes (SGR) name them.
const COLOURS = ['#000', '#e33', '#3c3', '#ee3', '#46f', '#e3e', '#3ee', '#eee'];

// kelvo's messages as a terminal would show them: the colour escapes turned
// into colours, the screen's clear into an empty console; the other
// escapes (the cursor's place) show nothing.
class Console {
  constructor(element) {
    this.element = element;
    this.foreground = null;
    this.background = null;
    this.pending = '';
  }
  clear() {
    this.element.textContent = '';
  }
  // What a run's writes go through: its bytes read as UTF-8, as a terminal
  // reads them (a file's name in the listing), a character cut between two
  // writes joined again.
  writer() {
    const decoder = new TextDecoder('utf-8');
    return (stream, written) => this.add(decoder.decode(written, {stream: true}));
  }
  add(text) {
    text = this.pending + text;
    this.pending = '';
    let plain = '';
    for (let at = 0; at < text.length; ++at) {
      if (text[at] !== '\x1b') {
        plain += text[at];
        continue;
      }
      const escape = /^\x1b(\[([0-9;]*)([A-Za-z])|[^[])/.exec(text.slice(at));
      if (escape === null) {
        if (text.length - at < 16) {
          this.pending = text.slice(at);  // the rest comes with the next write
          break;
        }
        continue;
      }
      this.put(plain);
      plain = '';
      at += escape[0].length - 1;
      if (escape[3] === 'm') {
        this.setColours(escape[2]);
      } else if (escape[3] === 'J') {
        this.clear();
      }
    }
    this.put(plain);
  }
  setColours(parameters) {
    for (const parameter of (parameters === '' ? '0' : parameters).split(';')) {
      const number = Number(parameter);
      if (number === 0) {
        this.foreground = this.background = null;
      } else if (number >= 30 && number <= 37) {
        this.foreground = COLOURS[number - 30];
      } else if (number >= 40 && number <= 47) {
        this.background = COLOURS[number - 40];
      }
    }
  }
  put(text) {
    if (text === '') {
      return;
    }
    const span = document.createElement('span');
    span.textContent = text;
    if (this.foreground !== null) {
      span.style.color = this.foreground;
    }
    if (this.background !== null) {
      span.style.backgroundColor = this.background;
      if (this.foreground === null) {
        span.style.color = '#000';
      }
    }
    this.element.appendChild(span);
  }
}

// One run of kelvo with args, the file handed over under its name; gives
// what it wrote, its status, the board and the trace at its end.
async function runKelvo({name, bytes, args, paceNs, record, breakAfter = 0, onWrite}) {
  const module = await compile();
  return new Promise((resolve, reject) => {
    const streams = {1: [], 2: []};
    let started = 0;
    createKelvo({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance), reject);
        return {};
      },
      kelvoWrite(stream, written) {
        streams[stream].push(written);
        if (onWrite) {
          onWrite(stream, written);
        }
      },
      kelvoShowFrame(heap, at) {
        showFrame(heap.subarray(at, at + FRAME_BYTES));
      },
      kelvoBreakAsked() {
        const asked = breakAsked;
        breakAsked = false;
        return asked;
      },
      kelvoRunEnded(status, endBoard, trace) {
        const elapsed = performance.now() - started;
        const joined = (parts) => {
          const whole = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
          let at = 0;
          for (const part of parts) {
            whole.set(part, at);
            at += part.length;
          }
          return whole;
        };
        resolve({status, elapsed, stdout: joined(streams[1]), stderr: joined(streams[2]), board: endBoard, trace});
      },
      print: () => {},
      printErr: () => {},
      onAbort: (what) => reject(new Error(`kelvo stopped: ${what}`)),
    }).then((kelvo) => {
      frameOffset = kelvo._kelvo_web_frame_offset();
      if (board === null) {
        kelvo._kelvo_web_power_on();
      } else {
        kelvo.HEAPU8.set(board, kelvo._kelvo_web_board());
      }
      kelvo._kelvo_web_set_run(paceNs, record ? 1 : 0, breakAfter);
      const file = kelvo._malloc(bytes.length || 1);
      kelvo.HEAPU8.set(bytes, file);
      const encoded = new TextEncoder().encode(name + '\0');
      const fileName = kelvo._malloc(encoded.length);
      kelvo.HEAPU8.set(encoded, fileName);
      kelvo._kelvo_web_hand_file(fileName, file, bytes.length);
      started = performance.now();
      kelvo.callMain(args);
    }, reject);
  });
}

function showEnd(result) {
  board = result.board;
  lastTrace = result.trace;
  showFrame(board.subarray(frameOffset, frameOffset + FRAME_BYTES));
  $('status').textContent = String(result.status);
  $('stdout').textContent = bytesAsText(result.stdout);
  $('stderr').textContent = bytesAsText(result.stderr);
  $('elapsed').textContent = result.elapsed.toFixed(1);
}

// --- the page as a visitor uses it ---

function chosenArguments() {
  const flags = [];
  const checked = (name) => document.querySelector(`input[name="${name}"]:checked`).value;
  for (const name of ['placement', 'size', 'brightness']) {
    if (checked(name) !== '') {
      flags.push(checked(name));
    }
  }
  const boxes = [['chart', '-m'], ['listing', '-i'], ['hex', '-x'], ['listing-only', '-U'], ['keep', '-z']];
  for (const [id, flag] of boxes) {
    if ($(id).checked) {
      flags.push(flag);
    }
  }
  const args = [...flags, chosen ? chosen.name : 'picture.bmp'];
  const percent = $('percent').value.trim();
  if (percent !== '') {
    args.push(percent);
  }
  return args;
}

function showCommand() {
  $('command').textContent = chosenArguments().join(' ');
}

function choose(file) {
  choosing = file.arrayBuffer().then((contents) => {
    chosen = {name: file.name, bytes: new Uint8Array(contents)};
    $('picked').textContent = `${file.name} (${contents.byteLength} bytes)`;
    $('draw').disabled = running;
    showCommand();
  });
}

const messages = new Console($('console'));

async function draw() {
  if (chosen === null || running) {
    return;
  }
  running = true;
  breakAsked = false;
  for (const id of ['draw', 'power', 'save', 'download']) {
    $(id).disabled = true;
  }
  $('break').disabled = false;
  messages.clear();
  try {
    const result = await runKelvo({
      name: chosen.name,
      bytes: chosen.bytes,
      args: chosenArguments(),
      paceNs: Number(document.querySelector('input[name="pace"]:checked').value),
      record: $('record').checked,
      onWrite: messages.writer(),
    });
    showEnd(result);
  } catch (error) {
    messages.add(`\n${error.message}\n`);
  } finally {
    running = false;
    $('draw').disabled = $('power').disabled = $('save').disabled = false;
    $('break').disabled = true;
    $('download').disabled = lastTrace.length === 0;
  }
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function baseName() {
  return chosen ? chosen.name.replace(/\.[^.]*$/, '') : 'board';
}

function setUpPage() {
  $('pick').addEventListener('change', (event) => {
    if (event.target.files.length > 0) {
      choose(event.target.files[0]);
    }
  });
  // A file dropped anywhere on the page is taken, rather than opened by
  // the browser in the page's place.
  const drop = $('drop');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) {
      drop.classList.remove('over');
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length > 0) {
      choose(event.dataTransfer.files[0]);
    }
  });
  for (const input of document.querySelectorAll('#controls input')) {
    input.addEventListener('change', showCommand);
  }
  $('percent').addEventListener('input', showCommand);
  $('draw').addEventListener('click', draw);
  $('break').addEventListener('click', () => {
    breakAsked = true;
  });
  $('power').addEventListener('click', () => {
    board = null;
    showFrame(new Uint8Array(FRAME_BYTES));
  });
  $('save').addEventListener('click', () => canvas.toBlob((png) => download(png, baseName() + '.png'), 'image/png'));
  $('download').addEventListener('click', () => download(new Blob([lastTrace]), baseName() + '.trace'));
  showFrame(new Uint8Array(FRAME_BYTES));
  showCommand();
}

// --- the page as a script drives it: index.html#file=NAME&args=ARGS ---

// A file served beside the page; one that is not is handed over under no
// name, so that kelvo finds no such file.
async function fetchServed(name) {
  const response = await fetch(name);
  if (!response.ok) {
    return {name: '', bytes: new Uint8Array(0)};
  }
  return {name, bytes: new Uint8Array(await response.arrayBuffer())};
}

// With first=NAME0, kelvo NAME0 is drawn before, on the same board, and
// only the second run's results are kept; with break_at=COUNT, the break
// comes once the run has made COUNT accesses, at the end of that sequence.
async function runScripted(hash) {
  const name = hash.get('file');
  const args = (hash.get('args') ?? name).split(/\s+/).filter((arg) => arg !== '');
  const record = hash.get('trace') !== '0';
  $('picked').textContent = name;
  $('command').textContent = args.join(' ');
  board = null;
  if (hash.has('first')) {
    const first = await fetchServed(hash.get('first'));
    showEnd(await runKelvo({...first, args: [hash.get('first')], paceNs: 0, record: false}));
  }
  messages.clear();
  const result = await runKelvo({
    ...(await fetchServed(name)),
    args,
    paceNs: 0,
    record,
    breakAfter: Number(hash.get('break_at') ?? 0),
    onWrite: messages.writer(),
  });
  showEnd(result);
  $('frame').textContent = canvas.toDataURL('image/png');
  $('trace').textContent = bytesAsText(result.trace);
  document.body.dataset.run = 'done';
  return result.status;
}

setUpPage();
const scriptedHash = new URLSearchParams(location.hash.slice(1));
// Resolves once a scripted run's results are in the page.
window.kelvoScripted = scriptedHash.has('file') ? runScripted(scriptedHash) : Promise.resolve(null);
