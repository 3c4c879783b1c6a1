// The page of palimar view. It draws nothing itself: every picture is the server's, drawn by
// palimar's own code and shown pixel for pixel, and every edit is applied by the server, so
// that what is shown is what palimar sheet and palimar screen draw. The page keeps only its
// choices (file, bank, palette, zoom ...) and asks again whenever the server's version of the
// edits changes, its own or another page's.
"use strict";

const $ = (id) => document.getElementById(id);
const POLL_MS = 1000;
const GREY = "none";
let files = [];
let master = [];
let version = -1;
let custom = [0x0f, 0x00, 0x10, 0x30];
let pickedEntry = null;
let pencil = 3;
const pageId = Math.random().toString(36).slice(2, 10);
let strokes = 0;

function hex(value, digits) {
  return value.toString(16).toUpperCase().padStart(digits, "0");
}

function option(select, value, text) {
  const element = document.createElement("option");
  element.value = String(value);
  element.textContent = text;
  select.append(element);
}

function fill(select, choices) {
  const kept = select.value;
  select.replaceChildren();
  for (const [value, text] of choices) option(select, value, text);
  if ([...select.options].some((o) => o.value === kept)) select.value = kept;
}

async function request(path, body) {
  const init = body === undefined ? {} : {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
  };
  const response = await fetch(path, init);
  if (!response.ok && response.status !== 409) {
    throw new Error(`${response.status}: ${await response.text()}`);
  }
  return response;
}

// The work under way, counted on the page for the tests: 0 when every picture is drawn.
let busy = 0;
async function tracked(work) {
  document.body.dataset.busy = String(++busy);
  try {
    return await work();
  } finally {
    document.body.dataset.busy = String(--busy);
  }
}

function say(text, refused = false) {
  const message = $("message");
  message.textContent = text;
  message.classList.toggle("refused", refused);
}

// One picture on a canvas, at a zoom, with an overlay for the grid and the pointer. Only the
// answer to the latest request is shown.
class View {
  constructor(name, drawGrid) {
    this.canvas = $(`${name}-canvas`);
    this.overlay = $(`${name}-overlay`);
    this.zoom = $(`${name}-zoom`);
    this.grid = $(`${name}-grid`);
    this.drawGrid = drawGrid;
    this.asked = 0;
    this.zoom.addEventListener("input", () => this.place());
    if (this.grid) this.grid.addEventListener("change", () => this.place());
  }

  show(url) {
    return tracked(() => this.load(url));
  }

  async load(url) {
    const asked = ++this.asked;
    const response = await request(url);
    const width = Number(response.headers.get("X-Width"));
    const height = Number(response.headers.get("X-Height"));
    const pixels = new Uint8ClampedArray(await response.arrayBuffer());
    if (asked !== this.asked) return;
    this.canvas.width = width;
    this.canvas.height = height;
    this.canvas.getContext("2d").putImageData(new ImageData(pixels, width, height), 0, 0);
    this.canvas.dataset.url = url;
    this.canvas.dataset.version = response.headers.get("X-Version");
    this.place();
  }

  get scale() {
    return Number(this.zoom.value);
  }

  place() {
    const zoom = this.scale;
    const width = this.canvas.width * zoom;
    const height = this.canvas.height * zoom;
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    this.overlay.width = width;
    this.overlay.height = height;
    const context = this.overlay.getContext("2d");
    context.clearRect(0, 0, width, height);
    if (this.drawGrid && (!this.grid || this.grid.checked)) this.drawGrid(context, zoom, width, height);
  }

  // The picture's pixel under a pointer event.
  pixel(event) {
    const zoom = this.scale;
    return [Math.floor(event.offsetX / zoom), Math.floor(event.offsetY / zoom)];
  }
}

function lines(context, step, offsetX, offsetY, width, height, color) {
  context.strokeStyle = color;
  context.lineWidth = 1;
  context.beginPath();
  for (let x = offsetX; x < width; x += step) {
    context.moveTo(x + 0.5, 0);
    context.lineTo(x + 0.5, height);
  }
  for (let y = offsetY; y < height; y += step) {
    context.moveTo(0, y + 0.5);
    context.lineTo(width, y + 0.5);
  }
  context.stroke();
}

const sheetView = new View("sheet", (context, zoom, width, height) => {
  if (zoom > 1) lines(context, 8 * zoom, 0, 0, width, height, "rgba(255, 0, 255, 0.35)");
});
const screenView = new View("screen", (context, zoom, width, height) => {
  const x = Number($("screen-scroll-x").value) || 0;
  const y = Number($("screen-scroll-y").value) || 0;
  const step = 16 * zoom;
  lines(context, step, ((16 - (x % 16)) % 16) * zoom, ((16 - (y % 16)) % 16) * zoom, width,
    height, "rgba(255, 255, 0, 0.5)");
});
const spritesView = new View("sprites", null);

// The tile sheet: which file, bank and palette.

function chrFiles() {
  return files.filter((file) => file.parts.includes("chr"));
}

function banksOf(select, bankSelect) {
  const file = files[Number(select.value)];
  const banks = file ? file.banks : 0;
  fill(bankSelect, [...Array(banks).keys()].map((bank) => [bank, String(bank)]));
}

function paletteRams() {
  return files.filter((file) => file.palette);
}

// Palette p of palette RAM as a sheet draws it: the backdrop, then its three colours.
function ramPalette(ram, p) {
  return [ram[0], ram[4 * p + 1], ram[4 * p + 2], ram[4 * p + 3]].map((i) => i & 0x3f);
}

function sheetPalette() {
  const chosen = $("sheet-palette").value;
  if (chosen === "custom") return custom;
  const [number, p] = chosen.split(":").map(Number);
  return ramPalette(files[number].palette, p);
}

function swatch(color, text, title) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "swatch";
  button.style.background = `#${color}`;
  button.textContent = text;
  button.title = title;
  return button;
}

function drawSwatches() {
  const palette = sheetPalette();
  const entries = $("palette-entries");
  const pencilBox = $("pencil");
  entries.replaceChildren();
  pencilBox.replaceChildren();
  palette.forEach((index, number) => {
    const entry = swatch(master[index], "", `colour ${number}: ${hex(index, 2)}`);
    entry.classList.toggle("chosen", pickedEntry === number);
    entry.addEventListener("click", () => {
      custom = [...palette];
      pickedEntry = pickedEntry === number ? null : number;
      $("sheet-palette").value = "custom";
      $("master").hidden = pickedEntry === null;
      drawSwatches();
    });
    entries.append(entry);
    const pen = swatch(master[index], String(number), `pencil: colour number ${number}`);
    pen.dataset.number = String(number);
    pen.classList.toggle("chosen", pencil === number);
    pen.style.color = number < 2 ? "#fff" : "#000";
    pen.addEventListener("click", () => { pencil = number; drawSwatches(); });
    pencilBox.append(pen);
  });
}

function drawMaster() {
  const box = $("master");
  box.replaceChildren();
  master.forEach((color, index) => {
    const entry = swatch(color, "", `${hex(index, 2)}: #${color}`);
    entry.dataset.index = String(index);
    entry.addEventListener("click", () => {
      if (pickedEntry === null) return;
      custom[pickedEntry] = index;
      drawSwatches();
      showSheet();
    });
    box.append(entry);
  });
}

function sheetQuery() {
  return new URLSearchParams({
    file: $("sheet-file").value, bank: $("sheet-bank").value, columns: $("sheet-columns").value,
    layout: $("sheet-layout").value,
  });
}

function showSheet() {
  const query = sheetQuery();
  query.set("palette", sheetPalette().map((i) => hex(i, 2)).join(","));
  drawSwatches();
  return sheetView.show(`api/sheet?${query}`).catch((error) => say(error.message, true));
}

// Hover: one question in flight, the latest point asked next.
function pointed(ask, show) {
  let busy = false;
  let next = null;
  return async function point(where) {
    if (busy) { next = where; return; }
    busy = true;
    try {
      show(where === null ? null : await (await request(ask(where))).json());
    } catch (error) {
      show(null);
    }
    busy = false;
    if (next !== null) { const later = next; next = null; point(later); }
  };
}

const pointSheet = pointed(([x, y]) => {
  const query = sheetQuery();
  query.set("x", x);
  query.set("y", y);
  return `api/sheet/at?${query}`;
}, (place) => {
  const file = files[Number($("sheet-file").value)];
  $("sheet-status").textContent = place === null ? "\u00a0"
    : `tile $${hex(place.tile, 3)} (${place.tile}), pixel ${place.x},${place.y}, at byte`
      + ` $${hex(place.offset, 6)} (${place.offset}) of ${file.name}`;
});

// The pencil: a stroke's pixels go to the server a few at a time, in order; the stroke is one
// step of undo.

let stroke = null;
let sending = false;

function along([x0, y0], [x1, y1]) {
  const points = [];
  const steps = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0));
  for (let step = 1; step <= steps; step++) {
    points.push([Math.round(x0 + ((x1 - x0) * step) / steps),
      Math.round(y0 + ((y1 - y0) * step) / steps)]);
  }
  return points;
}

function addPoint(event) {
  const point = sheetView.pixel(event);
  if (stroke.last && point[0] === stroke.last[0] && point[1] === stroke.last[1]) return;
  stroke.points.push(...(stroke.last ? along(stroke.last, point) : [point]));
  stroke.last = point;
  send();
}

function send() {
  if (sending || stroke === null && pending.length === 0) return;
  sending = true;
  tracked(sendAll);
}

async function sendAll() {
  while (pending.length || (stroke && stroke.points.length)) {
    if (stroke && stroke.points.length) pending.push({ ...stroke.body, points: stroke.points.splice(0) });
    const body = pending.shift();
    try {
      await changed(await request("api/paint", body));
    } catch (error) {
      say(error.message, true);
    }
  }
  sending = false;
}
const pending = [];

const sheetOverlay = $("sheet-overlay");
sheetOverlay.addEventListener("pointerdown", (event) => {
  if (event.button !== 0) return;
  sheetOverlay.setPointerCapture(event.pointerId);
  const body = {
    file: Number($("sheet-file").value), bank: Number($("sheet-bank").value),
    columns: Number($("sheet-columns").value), layout: $("sheet-layout").value, color: pencil,
    stroke: `${pageId}:${++strokes}`,
  };
  stroke = { body, points: [], last: null };
  addPoint(event);
});
sheetOverlay.addEventListener("pointermove", (event) => {
  if (stroke) addPoint(event);
  pointSheet(sheetView.pixel(event));
});
function endStroke() {
  if (stroke && stroke.points.length) pending.push({ ...stroke.body, points: stroke.points });
  stroke = null;
  send();
}
sheetOverlay.addEventListener("pointerup", endStroke);
sheetOverlay.addEventListener("pointercancel", endStroke);
sheetOverlay.addEventListener("pointerleave", () => pointSheet(null));

// The screen and the sprites.

function fileChoices(part, none) {
  const choices = none ? [[GREY, none]] : [];
  for (const file of files) if (file.parts.includes(part)) choices.push([file.number, file.name]);
  return choices;
}

function screenQuery() {
  return new URLSearchParams({
    nametables: $("screen-nametables").value, chr: $("screen-chr").value,
    bank: $("screen-bank").value, palette: $("screen-palette").value, oam: $("screen-oam").value,
    scroll_x: Number($("screen-scroll-x").value) || 0,
    scroll_y: Number($("screen-scroll-y").value) || 0,
    mirroring: $("screen-mirroring").value, background_table: $("screen-background-table").value,
    sprite_table: $("screen-sprite-table").value, sprite_size: $("screen-sprite-size").value,
    all_sprites: $("screen-all-sprites").checked ? 1 : 0,
  });
}

function showScreen() {
  if ($("screen").hidden) return Promise.resolve();
  return screenView.show(`api/screen?${screenQuery()}`).catch((error) => say(error.message, true));
}

function showSprites() {
  if ($("sprites").hidden) return Promise.resolve();
  const query = new URLSearchParams({
    oam: $("sprites-oam").value, chr: $("sprites-chr").value, bank: $("sprites-bank").value,
    palette: $("sprites-palette").value, sprite_table: $("sprites-sprite-table").value,
    sprite_size: $("sprites-sprite-size").value,
  });
  if (!$("sprites-frame-label").hidden) query.set("frame", $("sprites-frame").value);
  return spritesView.show(`api/sprites?${query}`).catch((error) => say(error.message, true));
}

const pointScreen = pointed(([x, y]) => {
  const query = screenQuery();
  query.set("x", Math.min(x, 255));
  query.set("y", Math.min(y, 239));
  return `api/screen/at?${query}`;
}, (place) => {
  $("screen-status").textContent = place === null ? "\u00a0"
    : `$${hex(0x2000 + 0x400 * place.place + 32 * place.row + place.column, 4)}: tile`
      + ` $${hex(place.tile, 2)} at column ${place.column}, row ${place.row} of nametable`
      + ` ${place.nametable}; attribute area ${place.area[0]},${place.area[1]}, palette`
      + ` ${place.palette}`;
});
$("screen-overlay").addEventListener("pointermove", (event) => pointScreen(screenView.pixel(event)));
$("screen-overlay").addEventListener("pointerleave", () => pointScreen(null));

// A PPU dump is a whole screen: its tiles and palette RAM go with its nametables.
function screenSource() {
  const file = files[Number($("screen-nametables").value)];
  if (file && file.parts.includes("chr")) {
    $("screen-chr").value = String(file.number);
    banksOf($("screen-chr"), $("screen-bank"));
  }
  if (file && file.parts.includes("palette")) $("screen-palette").value = String(file.number);
}

// Metasprites' JSON: a frame at a time, in the size and (with no palette RAM chosen) the
// sprite palettes it records.
function spritesSource() {
  const file = files[Number($("sprites-oam").value)];
  const metasprites = Boolean(file && file.parts.includes("metasprites"));
  $("sprites-frame-label").hidden = !metasprites;
  $("sprites-sprite-size").disabled = metasprites;
  if (!metasprites) return;
  fill($("sprites-frame"), Array.from({ length: file.frames }, (_, k) => [k, String(k)]));
  $("sprites-sprite-size").value = String(file.size);
  $("sprites-palette").value = GREY;
}

function showAll() {
  return Promise.all([showSheet(), showScreen(), showSprites()]);
}

// The server's state: what is edited, what can be undone; pictures asked again on a change.

function takeState(state) {
  // The server's versions only grow: an answer that overtook a later one says nothing new.
  if (state.version < version) return Promise.resolve();
  $("undo").disabled = !state.undo;
  $("redo").disabled = !state.redo;
  $("save").disabled = state.modified.length === 0;
  for (const item of $("files").children) {
    item.classList.toggle("modified", state.modified.includes(Number(item.dataset.number)));
  }
  document.body.dataset.modified = state.modified.join(",");
  if (state.version !== version) {
    version = state.version;
    document.body.dataset.version = String(version);
    return showAll();
  }
  return Promise.resolve();
}

async function changed(response) {
  const state = await response.json();
  if (state.error) say(state.error, true);
  else if (state.saved) say(state.saved.length ? `saved ${state.saved.join(", ")}` : "nothing to save");
  await takeState(state);
  return state;
}

function act(path) {
  return tracked(async () => {
    try {
      await changed(await request(path, {}));
    } catch (error) {
      say(error.message, true);
    }
  });
}

$("undo").addEventListener("click", () => act("api/undo"));
$("redo").addEventListener("click", () => act("api/redo"));
$("save").addEventListener("click", () => act("api/save"));
document.addEventListener("keydown", (event) => {
  if (event.target instanceof HTMLInputElement && event.target.type === "number") return;
  const key = event.key.toLowerCase();
  if (event.ctrlKey || event.metaKey) {
    const path = { z: event.shiftKey ? "api/redo" : "api/undo", y: "api/redo", s: "api/save" }[key];
    if (path) { event.preventDefault(); act(path); }
  } else if (["1", "2", "3", "4"].includes(key)) {
    pencil = Number(key) - 1;
    drawSwatches();
  }
});
window.addEventListener("beforeunload", (event) => {
  if (document.body.dataset.modified) event.preventDefault();
});

async function poll() {
  await tracked(async () => {
    try {
      await takeState(await (await request("api/state")).json());
    } catch (error) {
      say(`the server does not answer: ${error.message}`, true);
    }
  });
  setTimeout(poll, POLL_MS);
}

async function start() {
  document.body.dataset.busy = "0";
  const answer = await (await request("api/files")).json();
  files = answer.files;
  master = answer.master;
  for (const file of files) {
    const item = document.createElement("li");
    item.dataset.number = String(file.number);
    item.textContent = `${file.name} (${file.kind})`;
    $("files").append(item);
  }
  const chr = chrFiles().map((file) => [file.number, file.name]);
  fill($("sheet-file"), chr);
  banksOf($("sheet-file"), $("sheet-bank"));
  const palettes = [["custom", "chosen below"]];
  for (const file of paletteRams()) {
    const count = file.palette.length / 4;
    for (let p = 0; p < count; p++) {
      palettes.push([`${file.number}:${p}`, `${file.name}: ${p < 4 ? "background" : "sprite"} ${p % 4}`]);
    }
  }
  fill($("sheet-palette"), palettes);
  if (palettes.length > 1) $("sheet-palette").value = palettes[1][0];
  drawMaster();

  const screens = fileChoices("nametables");
  const oams = fileChoices("oam").concat(fileChoices("metasprites"));
  $("screen").hidden = screens.length === 0 || chr.length === 0;
  $("sprites").hidden = oams.length === 0 || chr.length === 0;
  for (const name of ["screen", "sprites"]) {
    fill($(`${name}-chr`), chr);
    banksOf($(`${name}-chr`), $(`${name}-bank`));
    fill($(`${name}-palette`), fileChoices("palette", "greys"));
    if (paletteRams().length) $(`${name}-palette`).value = String(paletteRams()[0].number);
    $(`${name}-chr`).addEventListener("change", () => banksOf($(`${name}-chr`), $(`${name}-bank`)));
  }
  fill($("screen-nametables"), screens);
  fill($("screen-oam"), fileChoices("oam", "none"));
  fill($("sprites-palette"), fileChoices("palette", "greys, or the metasprites' own"));
  if (paletteRams().length) $("sprites-palette").value = String(paletteRams()[0].number);
  // The sprites take the sprite palettes, which 16 bytes of palette RAM do not hold.
  const ram = files[Number($("screen-palette").value)];
  if (oams.length && (!ram || ram.palette.length === 32)) $("screen-oam").value = String(oams[0][0]);
  if (ram && ram.palette.length < 32) $("sprites-palette").value = GREY;
  fill($("sprites-oam"), oams);
  screenSource();
  spritesSource();
  $("sprites-oam").addEventListener("change", spritesSource);

  $("sheet-file").addEventListener("change", () => banksOf($("sheet-file"), $("sheet-bank")));
  $("screen-nametables").addEventListener("change", screenSource);
  for (const select of document.querySelectorAll("#tiles select")) select.addEventListener("change", showSheet);
  for (const input of document.querySelectorAll("#screen select, #screen input")) {
    if (!input.id.endsWith("zoom") && !input.id.endsWith("grid")) input.addEventListener("change", showScreen);
  }
  for (const input of document.querySelectorAll("#sprites select")) input.addEventListener("change", showSprites);
  await takeState(answer);
  document.body.dataset.ready = "1";
  setTimeout(poll, POLL_MS);
}

start().catch((error) => say(error.message, true));
