// Runs the page's kelvo (build/web/kelvo.js) under node, without a page:
//   node node_run.js WEB_DIR FILE OUT_PREFIX [ARGUMENT...]
// FILE handed over under its own name as given; writes OUT_PREFIX.stdout,
// .stderr, .status, .frame (the frame's RGB bytes) and .trace.
'use strict';
const fs = require('fs');
const path = require('path');
const [webDir, file, out, ...args] = process.argv.slice(2);
const createKelvo = require(path.resolve(webDir, 'kelvo.js'));
const streams = {1: [], 2: []};
createKelvo({
  wasmBinary: fs.readFileSync(path.join(webDir, 'kelvo.wasm')),
  kelvoWrite: (stream, bytes) => streams[stream].push(Buffer.from(bytes)),
  kelvoShowFrame: () => {},
  kelvoBreakAsked: () => false,
  kelvoRunEnded: (status, board, trace) => {
    fs.writeFileSync(out + '.stdout', Buffer.concat(streams[1]));
    fs.writeFileSync(out + '.stderr', Buffer.concat(streams[2]));
    fs.writeFileSync(out + '.status', String(status));
    fs.writeFileSync(out + '.trace', trace);
    fs.writeFileSync(out + '.board', board);
  },
}).then((kelvo) => {
  kelvo._kelvo_web_power_on();
  kelvo._kelvo_web_set_run(0, 1, 0);
  const bytes = fs.readFileSync(file);
  const at = kelvo._malloc(bytes.length);
  kelvo.HEAPU8.set(bytes, at);
  const name = Buffer.from(file + '\0');
  const nameAt = kelvo._malloc(name.length);
  kelvo.HEAPU8.set(name, nameAt);
  kelvo._kelvo_web_hand_file(nameAt, at, bytes.length);
  kelvo.callMain(args);
});
