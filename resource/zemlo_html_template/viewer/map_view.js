'use strict';
// One hit map (or a block's combined map) drawn by the page from its exact
// counters on a canvas: integer zoom without smoothing, zoom out by showing
// the largest counter of each square of cells (so no hit cell ever vanishes),
// pan by dragging, fit to the space, a full-window view, axes labelled with
// the map's edge lists, a colour scale with numbers, and the exact counter of
// the cell under the pointer or the keyboard cursor.
//
// Each axis has its own zoom (zx, zy). They are equal for a hit map, whose
// cells stay square; a combined map, whose rows are each map's j repeated,
// may be drawn wider than it is tall so that it is not a sliver.
(function (Z) {
  // Screen pixels per cell; below 1, one pixel shows 1/z cells.
  var ZOOMS = [1 / 16, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 48, 64];
  var MAX_FIT = 64;
  var COMFORTABLE = 384;
  var live = new Set(); // viewers on the page, redrawn when settings change

  // Colours: counts of memory accesses span many orders of magnitude, so a
  // reader who chose nothing gets the log scale and viridis, which show
  // the structure of a map whose largest counter dwarfs the rest. A choice
  // is kept by the browser (per report folder's origin: one for every
  // report opened from the disk).
  var SETTINGS_KEY = 'zemlo.colours';
  var DEFAULT_SETTINGS = { palette: 'viridis', log: true };

  function storedSettings() {
    var settings = { palette: DEFAULT_SETTINGS.palette, log: DEFAULT_SETTINGS.log };
    try {
      var kept = JSON.parse(window.localStorage.getItem(SETTINGS_KEY) || 'null');
      if (kept && Z.maps.PALETTES[kept.palette]) settings.palette = kept.palette;
      if (kept && typeof kept.log === 'boolean') settings.log = kept.log;
    } catch (error) {
      // No storage (a private window may refuse it): the defaults.
    }
    return settings;
  }

  Z.settings = storedSettings();

  // Wires the page's palette list and log-scale box to the settings:
  // shows the kept choice, and keeps and applies every change. onChange
  // runs after the maps are recoloured.
  Z.bindColourControls = function (palette, logBox, onChange) {
    palette.value = Z.settings.palette;
    logBox.checked = Z.settings.log;
    function apply() {
      Z.settings.palette = Z.maps.PALETTES[palette.value] ? palette.value : DEFAULT_SETTINGS.palette;
      Z.settings.log = logBox.checked;
      try {
        window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ palette: Z.settings.palette, log: Z.settings.log }));
      } catch (error) {
        // Kept for this page only.
      }
      Z.recolourAll();
      if (onChange) onChange();
    }
    palette.addEventListener('change', apply);
    logBox.addEventListener('change', apply);
    if (onChange) onChange();
  };

  var el = Z.el;

  function group(text) {
    return Z.groupDigits(BigInt(text));
  }

  function hasValues(list) {
    return list && list.some(function (v) {
      return v !== '0';
    });
  }

  function zoomText(z) {
    return z >= 1 ? z + '×' : '1/' + Math.round(1 / z) + '×';
  }

  // Cells per screen pixel at zoom z: 1 from zoom 1 up.
  function pool(z) {
    return z >= 1 ? 1 : Math.round(1 / z);
  }

  // Screen pixels that `cells` cells take at zoom z.
  function displayed(cells, z) {
    return z >= 1 ? cells * z : Math.ceil(cells / pool(z));
  }

  // opts: grid (or null), fileName (picture in hmaps/, the download and the
  // fallback), fallbackImage (show the picture when there is no grid),
  // caption, xName, yName, missingText, note, scale ({ max, text }: a shared
  // largest counter when two blocks are compared), stretch (the axes may
  // have different zooms), onZoom(view), colours (a colouring of its own
  // instead of the palette's: { table: 256 RGB triples, levelAt(at): the
  // level of cell c + width × r, or −1 to leave it clear, rank(level): which
  // level a zoomed-out square shows (the highest rank), scale(element):
  // draws the scale, describe(c, r): the readout after the cell's place }).
  function MapView(opts) {
    this.opts = opts;
    this.grid = opts.grid || null;
    var figure = (this.figure = el('figure', 'pic'));
    figure.viewer = this;
    // The full window shows nothing else of the page: it names the block.
    if (opts.title) figure.appendChild(el('p', 'pic-full-title', opts.title));
    figure.appendChild(el('figcaption', null, opts.caption));
    if (opts.note) figure.appendChild(el('p', 'pic-note', opts.note));
    if (!this.grid || !this.grid.width) {
      if (opts.fileName && this.grid === null && opts.fallbackImage) return this.buildImage();
      var box = el('div', 'pic-missing', opts.missingText);
      box.setAttribute('role', 'img');
      box.setAttribute('aria-label', opts.missingText);
      figure.appendChild(box);
      figure.dataset.state = 'missing';
      return;
    }
    this.build();
  }

  // Without exact data (a report written before the pages drew maps
  // themselves, or a combined map too large to add up here): the picture.
  MapView.prototype.buildImage = function () {
    var self = this;
    var figure = this.figure;
    var frame = el('div', 'pic-frame pic-frame-image');
    var img = el('img', 'pic-img');
    img.alt = this.opts.caption;
    img.draggable = false;
    frame.appendChild(img);
    figure.appendChild(frame);
    figure.appendChild(el('p', 'pic-readout', 'Shown from the picture file; exact counts are not available for this picture.'));
    figure.dataset.state = 'loading';
    img.addEventListener('load', function () {
      var w = img.naturalWidth;
      var h = img.naturalHeight;
      var room = Math.max(120, figure.clientWidth - 8);
      var tall = window.innerHeight * 0.7;
      // Whole screen pixels per cell where the picture is small, as the
      // viewer's own fit; squeezed only when even one pixel a cell is too big.
      var zx = Math.min(room, Math.max(w, COMFORTABLE)) / w;
      var zy = Math.min(tall, Math.max(h, COMFORTABLE)) / h;
      if (!self.opts.stretch) zx = zy = Math.min(zx, zy);
      zx = zx >= 1 ? Math.floor(zx) : zx;
      zy = zy >= 1 ? Math.floor(zy) : zy;
      img.style.width = Math.max(1, Math.round(w * zx)) + 'px';
      img.style.height = Math.max(1, Math.round(h * zy)) + 'px';
      figure.dataset.state = 'loaded';
    });
    img.addEventListener('error', function () {
      frame.replaceWith(el('div', 'pic-missing', 'The picture file is missing.'));
      figure.dataset.state = 'missing';
    });
    img.src = 'hmaps/' + encodeURIComponent(this.opts.fileName);
  };

  MapView.prototype.build = function () {
    var self = this;
    var grid = this.grid;
    var opts = this.opts;
    var figure = this.figure;
    var useEdges = grid.kind === 'map';
    this.rows = useEdges ? Z.axes.rowLayout(grid.edges1, grid.edges2) : null;
    this.yEdges = useEdges && hasValues(grid.edges2) ? grid.edges2 : null;

    var tools = el('div', 'pic-tools');
    var button = function (text, label, action) {
      var b = el('button', 'pic-button', text);
      b.type = 'button';
      b.setAttribute('aria-label', label);
      b.title = label;
      b.addEventListener('click', action);
      tools.appendChild(b);
      return b;
    };
    button('Fit', 'Fit the map into the space', function () {
      self.fit();
    });
    button('−', 'Zoom out', function () {
      self.zoomBy(-1);
    });
    this.zoomLabel = el('span', 'pic-zoom');
    this.zoomLabel.setAttribute('aria-live', 'polite');
    tools.appendChild(this.zoomLabel);
    button('+', 'Zoom in', function () {
      self.zoomBy(1);
    });
    this.fullButton = button('Full window', 'Show this map in the whole window', function () {
      self.setFull(!self.full);
    });
    if (opts.fileName) {
      var link = el('a', 'pic-download', 'PNG');
      link.href = 'hmaps/' + encodeURIComponent(opts.fileName);
      link.download = opts.fileName;
      link.title = 'The picture file written by zemloclient (one pixel per cell)';
      tools.appendChild(link);
    }
    figure.appendChild(tools);
    // The readout stands between the tools and the map, on lines of its
    // own: it never covers the axes or the colour scale, and it is in view
    // whenever the top of the map is.
    this.readout = el('p', 'pic-readout');
    this.readout.setAttribute('aria-live', 'polite');
    this.readout.id = 'readout-' + Math.random().toString(36).slice(2);
    figure.appendChild(this.readout);

    var plot = el('div', 'pic-plot');
    this.yTitle = el('div', 'axis-title y-title', opts.yName + ' ↑' + (this.yEdges ? ' · byte offset (edge list 2)' : ''));
    this.yTicks = el('div', 'ticks y-ticks');
    var frame = (this.frame = el('div', 'pic-frame'));
    this.canvas = el('canvas', 'pic-canvas');
    this.cursor = el('div', 'pic-cursor');
    this.cursor.hidden = true;
    frame.appendChild(this.canvas);
    frame.appendChild(this.cursor);
    this.xTicks = el('div', 'ticks x-ticks' + (this.rows ? ' x-addresses' : ''));
    this.xTitle = el('div', 'axis-title x-title', opts.xName + ' →' + (this.rows ? ' · row start address (edge list 1)' : ''));
    plot.appendChild(this.yTitle);
    plot.appendChild(this.yTicks);
    plot.appendChild(frame);
    plot.appendChild(this.xTicks);
    plot.appendChild(this.xTitle);
    figure.appendChild(plot);

    this.scale = el('div', 'pic-scale');
    figure.appendChild(this.scale);
    var cells = useEdges ? Z.axes.note(this.rows, grid.edges2) : '';
    if (cells) figure.appendChild(el('p', 'pic-cells', cells));

    frame.tabIndex = 0;
    frame.setAttribute('role', 'img');
    frame.setAttribute('aria-label', opts.caption + ': ' + grid.width + ' × ' + grid.height + ' cells. Arrow keys move between cells, + and − zoom, F fits.');
    frame.setAttribute('aria-describedby', this.readout.id);
    figure.dataset.state = 'loaded';
    figure.dataset.width = String(grid.width);
    figure.dataset.height = String(grid.height);

    this.z = this.zx = this.zy = 1;
    this.offX = 0;
    this.offY = 0;
    this.cursorCell = null;
    this.full = false;
    this.hint = 'Point at the map, or focus it and use the arrow keys, to read a cell. Drag to pan, wheel or + and − to zoom.';
    this.readout.textContent = this.hint;
    this.wire();
    live.add(this);
    this.recolour();
  };

  // Colours of every cell for the current palette and scale, one pixel per
  // cell with row 0 at the bottom, kept in an offscreen canvas.
  MapView.prototype.recolour = function () {
    var grid = this.grid;
    var w = grid.width;
    var h = grid.height;
    var m = this.opts.scale ? this.opts.scale.max : grid.max;
    this.scaleMax = m;
    this.scaleText = this.opts.scale ? this.opts.scale.text : grid.maxText;
    var colours = this.opts.colours;
    var table = colours ? colours.table : (Z.maps.PALETTES[Z.settings.palette] || Z.maps.PALETTES.hit).table;
    var log = Z.settings.log;
    var image = new ImageData(w, h);
    var data = image.data;
    var values = grid.values;
    // Levels per cell are kept for the zoomed-out view, which shows the
    // largest counter of each square.
    var levels = (this.levels = new Int16Array(w * h).fill(-1));
    for (var r = 0; r < h; r++) {
      var top = (h - 1 - r) * w;
      for (var c = 0; c < w; c++) {
        var lv;
        if (colours) {
          lv = colours.levelAt(c + w * r);
          if (lv < 0) continue;
        } else {
          var v = values[c + w * r];
          if (!v || !m) continue;
          lv = Z.maps.level(Math.min(v, m), m, log);
        }
        levels[top + c] = lv;
        var at = (top + c) * 4;
        data[at] = table[lv * 3];
        data[at + 1] = table[lv * 3 + 1];
        data[at + 2] = table[lv * 3 + 2];
        data[at + 3] = 255;
      }
    }
    this.cellCanvas = document.createElement('canvas');
    this.cellCanvas.width = w;
    this.cellCanvas.height = h;
    this.cellCanvas.getContext('2d').putImageData(image, 0, 0);
    this.pooled = null;
    if (colours) colours.scale(this.scale);
    else this.drawScale(table, m, log);
    if (this.sized) this.draw();
  };

  MapView.prototype.drawScale = function (table, m, log) {
    var bar = document.createElement('canvas');
    bar.width = 256;
    bar.height = 1;
    var image = new ImageData(256, 1);
    for (var k = 0; k < 256; k++) {
      image.data[k * 4] = table[k * 3];
      image.data[k * 4 + 1] = table[k * 3 + 1];
      image.data[k * 4 + 2] = table[k * 3 + 2];
      image.data[k * 4 + 3] = 255;
    }
    bar.getContext('2d').putImageData(image, 0, 0);
    bar.className = 'pic-ramp';
    var mid = Z.maps.middleCounter(m, log);
    var numbers = el('div', 'pic-ramp-numbers');
    var ends = [
      '1',
      (log ? '√m ≈ ' : 'm/2 = ') + Z.groupDigits(BigInt(Math.round(mid))),
      'm = ' + group(this.scaleText),
    ];
    ends.forEach(function (text) {
      numbers.appendChild(el('span', null, text));
    });
    this.scale.replaceChildren(el('span', 'pic-scale-title', (log ? 'log scale' : 'linear scale') + ':'), bar, numbers);
    this.scale.dataset.ends = JSON.stringify(ends);
  };

  // The canvas of one pixel per kx × ky cells, each the colour of the
  // largest counter among them.
  MapView.prototype.pooledCanvas = function (kx, ky) {
    if (kx === 1 && ky === 1) return this.cellCanvas;
    if (this.pooled && this.pooled.kx === kx && this.pooled.ky === ky) return this.pooled.canvas;
    var w = this.grid.width;
    var h = this.grid.height;
    var pw = Math.ceil(w / kx);
    var ph = Math.ceil(h / ky);
    var best = new Int16Array(pw * ph).fill(-1);
    var levels = this.levels;
    var colours = this.opts.colours;
    var rank = colours
      ? colours.rank
      : function (lv) {
          return lv;
        };
    for (var y = 0; y < h; y++) {
      var py = Math.floor(y / ky) * pw;
      for (var x = 0; x < w; x++) {
        var lv = levels[y * w + x];
        var at = py + Math.floor(x / kx);
        if (lv >= 0 && (best[at] < 0 || rank(lv) > rank(best[at]))) best[at] = lv;
      }
    }
    var table = colours ? colours.table : (Z.maps.PALETTES[Z.settings.palette] || Z.maps.PALETTES.hit).table;
    var image = new ImageData(pw, ph);
    for (var p = 0; p < best.length; p++) {
      if (best[p] < 0) continue;
      image.data[p * 4] = table[best[p] * 3];
      image.data[p * 4 + 1] = table[best[p] * 3 + 1];
      image.data[p * 4 + 2] = table[best[p] * 3 + 2];
      image.data[p * 4 + 3] = 255;
    }
    var canvas = document.createElement('canvas');
    canvas.width = pw;
    canvas.height = ph;
    canvas.getContext('2d').putImageData(image, 0, 0);
    this.pooled = { kx: kx, ky: ky, canvas: canvas };
    return canvas;
  };

  // The height the map's pane shows at once: the window's, or less where the
  // detail pane scrolls inside it.
  function paneHeight(figure) {
    var height = window.innerHeight;
    for (var node = figure.parentElement; node && node !== document.body; node = node.parentElement) {
      var overflow = getComputedStyle(node).overflowY;
      if ((overflow === 'auto' || overflow === 'scroll') && node.clientHeight) {
        height = Math.min(height, node.clientHeight);
        break;
      }
    }
    return height;
  }

  // Room for the frame: the figure's width, and the height that leaves the
  // caption, tools, axes, scale and readout in view beside the frame.
  MapView.prototype.room = function () {
    var style = getComputedStyle(this.figure);
    var figureWidth = (this.figure.clientWidth || 480) - parseFloat(style.paddingLeft || 0) - parseFloat(style.paddingRight || 0);
    var width = Math.max(64, figureWidth - (this.yTicks.offsetWidth || 60) - 4);
    var chrome = this.chromeHeight();
    var height;
    if (this.full) {
      height = window.innerHeight - chrome - parseFloat(style.paddingTop || 0) - parseFloat(style.paddingBottom || 0);
    } else {
      // In a low window the whole figure cannot be in view with a useful
      // map: the map keeps at least about half the pane.
      var pane = paneHeight(this.figure);
      height = Math.max(pane - chrome - 16, Math.min(COMFORTABLE * 0.6, pane * 0.55));
    }
    return { width: width, height: Math.max(120, Math.floor(height)) };
  };

  // The height of everything in the figure but the frame, as laid out now
  // (the figure itself is as tall as the window when it fills it).
  MapView.prototype.chromeHeight = function () {
    var total = 0;
    var frame = this.frame;
    Array.prototype.forEach.call(this.figure.children, function (child) {
      var style = getComputedStyle(child);
      var height = child.offsetHeight + parseFloat(style.marginTop || 0) + parseFloat(style.marginBottom || 0);
      if (child.contains(frame)) height -= frame.offsetHeight;
      total += height;
    });
    return total > 0 ? total : 220;
  };

  // The largest zoom whose cells fit `pixels`.
  function fitAxis(cells, pixels) {
    var best = ZOOMS[0];
    for (var k = 0; k < ZOOMS.length; k++) {
      var z = ZOOMS[k];
      if (z > MAX_FIT) break;
      if (displayed(cells, z) <= pixels) best = z;
    }
    return best;
  }

  // The largest zooms that show the whole map in the room: { x, y }. Small
  // maps stop at about COMFORTABLE pixels, so that a block's maps are seen
  // together; in the full window they take all of it. A stretched map may
  // take a larger zoom across than up, never a smaller one.
  MapView.prototype.fitZoom = function () {
    var room = this.room();
    var w = this.grid.width;
    var h = this.grid.height;
    if (!this.full) {
      room.width = Math.min(room.width, Math.max(w, COMFORTABLE));
      room.height = Math.min(room.height, Math.max(h, COMFORTABLE));
    }
    var x = fitAxis(w, room.width);
    var y = fitAxis(h, room.height);
    if (!this.opts.stretch) x = y = Math.min(x, y);
    else if (x < y) y = x;
    return { x: x, y: y };
  };

  MapView.prototype.fit = function () {
    var zoom = this.fitZoom();
    this.setZoom(zoom.x, zoom.y, null);
    if (this.opts.onZoom) this.opts.onZoom(this);
  };

  // One step up or down the zoom list on both axes.
  MapView.prototype.zoomBy = function (steps, anchor) {
    function next(z) {
      var at = ZOOMS.indexOf(z);
      return ZOOMS[Math.max(0, Math.min(ZOOMS.length - 1, at + steps))];
    }
    var zx = next(this.zx);
    var zy = next(this.zy);
    // A stretched map keeps its proportions; at either end both stop.
    if ((zx === this.zx || zy === this.zy) && this.zx !== this.zy) return;
    this.setZoom(zx, zy, anchor || 'centre');
  };

  // The cell position (in cells, fractional) shown at frame pixel p along
  // one axis of zoom z.
  function cellPosition(p, offset, z) {
    return (offset + p) / z;
  }

  // Sets the zooms. anchor: frame pixels whose cell stays under the same
  // point of the window (the pointer), 'centre' to keep the cell at the
  // middle of the view in the middle, or null to start at the top left.
  MapView.prototype.setZoom = function (zx, zy, anchor) {
    var room = this.room();
    var centre = anchor === 'centre' && this.sized;
    if (anchor === 'centre' && !this.sized) anchor = null;
    var ax = centre ? this.frameW / 2 : anchor ? anchor.x : 0;
    var ay = centre ? this.frameH / 2 : anchor ? anchor.y : 0;
    var cellX = cellPosition(ax, this.offX, this.zx);
    var cellY = cellPosition(ay, this.offY, this.zy);
    var before = anchor && !centre ? this.canvas.getBoundingClientRect() : null;
    this.zx = zx;
    this.zy = zy;
    this.z = Math.min(zx, zy);
    // In the full window the frame takes all the room; the map sits in its
    // middle when it is smaller. Zooming around a cell keeps the frame as
    // it is (within the room), so that the cell can stay where it was.
    var keep = anchor && this.frameW > 0;
    this.frameW = this.full ? room.width : Math.min(room.width, keep ? this.frameW : displayed(this.grid.width, zx));
    this.frameH = this.full ? room.height : Math.min(room.height, keep ? this.frameH : displayed(this.grid.height, zy));
    this.frame.style.width = this.frameW + 'px';
    this.frame.style.height = this.frameH + 'px';
    var dpr = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(this.frameW * dpr);
    this.canvas.height = Math.round(this.frameH * dpr);
    this.canvas.style.width = this.frameW + 'px';
    this.canvas.style.height = this.frameH + 'px';
    var tx = ax;
    var ty = ay;
    if (centre) {
      tx = this.frameW / 2;
      ty = this.frameH / 2;
    } else if (before) {
      // The frame grows or shrinks with the zoom, which may move it: the
      // cell stays under the same point of the window.
      var now = this.canvas.getBoundingClientRect();
      tx = ax + before.left - now.left;
      ty = ay + before.top - now.top;
    }
    this.offX = anchor ? cellX * zx - tx : 0;
    this.offY = anchor ? cellY * zy - ty : 0;
    this.centred = !anchor;
    this.sized = true;
    this.zoomLabel.textContent = zx === zy ? zoomText(zx) : zoomText(zx) + ' across, ' + zoomText(zy) + ' up';
    this.figure.dataset.zoom = String(zy);
    this.figure.dataset.zoomX = String(zx);
    this.draw();
  };

  // Keeps the map inside the frame; a map smaller than the frame is centred.
  MapView.prototype.clampOffsets = function () {
    function clamp(offset, shown, frame) {
      if (shown <= frame) return -Math.floor((frame - shown) / 2);
      return Math.round(Math.max(0, Math.min(shown - frame, offset)));
    }
    this.offX = clamp(this.offX, displayed(this.grid.width, this.zx), this.frameW);
    this.offY = clamp(this.offY, displayed(this.grid.height, this.zy), this.frameH);
  };

  MapView.prototype.draw = function () {
    this.clampOffsets();
    var context = this.canvas.getContext('2d', { willReadFrequently: true });
    var dpr = window.devicePixelRatio || 1;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    context.imageSmoothingEnabled = false;
    var sx = Math.max(this.zx, 1);
    var sy = Math.max(this.zy, 1);
    context.setTransform(sx * dpr, 0, 0, sy * dpr, -this.offX * dpr, -this.offY * dpr);
    context.drawImage(this.pooledCanvas(pool(this.zx), pool(this.zy)), 0, 0);
    context.setTransform(1, 0, 0, 1, 0, 0);
    this.drawTicks();
    this.placeCursor();
  };

  // Tick labels at whole powers of two of cells, far enough apart to read.
  // Row addresses are long: they stand upright, so that many fit across, and
  // a row that does not follow on from the one before in memory gets a jump
  // mark (and a label, where there is room).
  MapView.prototype.drawTicks = function () {
    var self = this;
    var rows = this.rows;
    function ticks(container, count, z, offset, length, spacing, label, vertical, extra) {
      var step = 1;
      while (step * z < spacing && step < count) step *= 2;
      // Cells to label: every step-th, and the extra ones where they are at
      // least `spacing` from a label already placed.
      var wanted = [];
      for (var index = 0; index < count; index += step) wanted.push(index);
      (extra || []).forEach(function (index) {
        if (index % step) wanted.push(index);
      });
      wanted.sort(function (a, b) {
        return a - b;
      });
      var nodes = [];
      var placed = [];
      wanted.forEach(function (index) {
        var text = label(index);
        if (!text) return;
        // Position of the cell's middle in frame pixels.
        var middle = z >= 1 ? (index + 0.5) * z : Math.floor(index / pool(z)) + 0.5;
        var along = vertical ? displayed(count, z) - middle - offset : middle - offset;
        if (along < -1 || along > length + 1) return;
        if (index % step && placed.some(function (p) { return Math.abs(p - along) < spacing; })) return;
        placed.push(along);
        var tick = el('span', 'tick', text);
        if (vertical) tick.style.top = along + 'px';
        else tick.style.left = along + 'px';
        nodes.push(tick);
      });
      return nodes;
    }
    var xLabel = function (i) {
      return rows ? Z.axes.rowLabel(rows, i) : String(i);
    };
    var yLabel = function (j) {
      return self.yEdges ? '+' + group(self.yEdges[j]) : String(j);
    };
    var xSpacing = rows ? 12 : 44;
    this.xTicks.style.width = this.frameW + 'px';
    this.yTicks.style.height = this.frameH + 'px';
    var xNodes = ticks(this.xTicks, this.grid.width, this.zx, this.offX, this.frameW, xSpacing, xLabel, false, rows ? rows.jumps : null);
    if (rows) {
      // A jump mark sits on the boundary before the row that jumps.
      rows.jumps.forEach(function (r) {
        var at = (self.zx >= 1 ? r * self.zx : Math.floor(r / pool(self.zx))) - self.offX;
        if (at < 0 || at > self.frameW) return;
        var mark = el('span', 'jump', '⋮');
        mark.style.left = at + 'px';
        mark.title = Z.axes.jumpText(rows, r);
        mark.dataset.row = String(r);
        xNodes.push(mark);
      });
    }
    this.xTicks.replaceChildren.apply(this.xTicks, xNodes);
    if (rows) {
      var longest = 0;
      xNodes.forEach(function (node) {
        if (node.className === 'tick') longest = Math.max(longest, node.textContent.length);
      });
      this.xTicks.style.height = Math.ceil(longest * 7 + 8) + 'px';
    }
    var yNodes = ticks(this.yTicks, this.grid.height, this.zy, this.offY, this.frameH, 22, yLabel, true, null);
    this.yTicks.replaceChildren.apply(this.yTicks, yNodes);
    keepInside(this.xTicks, false);
    keepInside(this.yTicks, true);
  };

  // Moves labels that reach past an end of their strip (those of the cells
  // at the edges of the view) back inside it, so that none is cut; a label
  // that then runs into its neighbour is left out.
  function keepInside(strip, vertical) {
    var box = strip.getBoundingClientRect();
    var placed = [];
    Array.prototype.slice.call(strip.children).forEach(function (node) {
      if (node.className !== 'tick') return;
      var r = node.getBoundingClientRect();
      var low = vertical ? r.top - box.top : r.left - box.left;
      var high = vertical ? r.bottom - box.bottom : r.right - box.right;
      var shift = low < 0 ? -low : high > 0 ? -high : 0;
      if (shift) {
        var property = vertical ? 'top' : 'left';
        node.style[property] = parseFloat(node.style[property]) + shift + 'px';
        r = node.getBoundingClientRect();
      }
      var start = vertical ? r.top : r.left;
      var end = vertical ? r.bottom : r.right;
      var overlaps = placed.some(function (p) {
        return start < p[1] && end > p[0];
      });
      if (overlaps && shift) node.remove();
      else placed.push([start, end]);
    });
  }

  // The cells that frame pixel p shows along one axis: [first, end).
  function cellsAt(p, z, count) {
    if (z >= 1) {
      var c = Math.floor(p / z);
      return [c, c + 1];
    }
    var k = pool(z);
    return [p * k, Math.min(count, p * k + k)];
  }

  // Frame pixel -> column and row (from the bottom). Zoomed out, the cell
  // with the largest counter among those the pixel shows.
  MapView.prototype.cellAt = function (x, y) {
    var w = this.grid.width;
    var h = this.grid.height;
    var across = cellsAt(Math.floor(x + this.offX), this.zx, w);
    var down = cellsAt(Math.floor(y + this.offY), this.zy, h);
    var best = null;
    for (var t = Math.max(0, down[0]); t < Math.min(h, down[1]); t++) {
      for (var c = Math.max(0, across[0]); c < Math.min(w, across[1]); c++) {
        var v = this.grid.values[c + w * (h - 1 - t)];
        if (!best || v > best.v) best = { c: c, r: h - 1 - t, v: v };
      }
    }
    return best && { c: best.c, r: best.r };
  };

  // Where cell `index` starts along an axis of zoom z, in map pixels.
  function cellStart(index, z) {
    return z >= 1 ? index * z : Math.floor(index / pool(z));
  }

  // The middle of a cell in client (window) coordinates, for tests and the
  // keyboard; scrolls the map so the cell is in view.
  MapView.prototype.clientPoint = function (c, r) {
    this.keepInView({ c: c, r: r });
    var top = this.grid.height - 1 - r;
    var x = cellStart(c, this.zx) + Math.max(this.zx, 1) / 2 - this.offX;
    var y = cellStart(top, this.zy) + Math.max(this.zy, 1) / 2 - this.offY;
    var rect = this.canvas.getBoundingClientRect();
    return { x: rect.left + x, y: rect.top + y };
  };

  // The keyboard cursor's cell middle in frame pixels, where it is in
  // view: the keys zoom around it (else around the view's centre).
  MapView.prototype.cursorAnchor = function () {
    var cell = this.cursorCell;
    if (!cell) return null;
    var top = this.grid.height - 1 - cell.r;
    var x = cellStart(cell.c, this.zx) + Math.max(this.zx, 1) / 2 - this.offX;
    var y = cellStart(top, this.zy) + Math.max(this.zy, 1) / 2 - this.offY;
    if (x < 0 || y < 0 || x > this.frameW || y > this.frameH) return null;
    return { x: x, y: y };
  };

  MapView.prototype.placeCursor = function () {
    var cell = this.cursorCell;
    if (!cell) {
      this.cursor.hidden = true;
      return;
    }
    var top = this.grid.height - 1 - cell.r;
    this.cursor.hidden = false;
    this.cursor.style.left = cellStart(cell.c, this.zx) - this.offX + 'px';
    this.cursor.style.top = cellStart(top, this.zy) - this.offY + 'px';
    this.cursor.style.width = Math.max(this.zx, 1) + 'px';
    this.cursor.style.height = Math.max(this.zy, 1) + 'px';
  };

  MapView.prototype.describe = function (c, r) {
    var grid = this.grid;
    var where = this.opts.xName + ' = ' + c + ', ' + this.opts.yName + ' = ' + r;
    if (this.rows || this.yEdges) {
      var address = [];
      if (this.rows) address.push(c < this.rows.used ? 'row at ' + Z.axes.rowLabel(this.rows, c) : 'empty row');
      if (this.yEdges) address.push('offset +' + group(this.yEdges[r]));
      where += ' (' + address.join(', ') + ')';
    }
    if (this.opts.colours) return where + ': ' + this.opts.colours.describe(c, r);
    var text = Z.maps.cellText(grid, c, r);
    if (text === '0') return where + ': not hit (counter 0)';
    var m = this.scaleMax;
    var share = ((grid.values[c + grid.width * r] / m) * 100).toFixed(1);
    var maxText = group(this.scaleText);
    var lv = Z.maps.level(grid.values[c + grid.width * r], m, Z.settings.log);
    return (
      where + ': ' + group(text) + (text === '1' ? ' hit' : ' hits') + ', ' + share + ' % of the largest counter (' +
      maxText + '), level ' + lv + ' of 255'
    );
  };

  MapView.prototype.show = function (cell) {
    this.cursorCell = cell;
    this.placeCursor();
    this.readout.textContent = cell ? this.describe(cell.c, cell.r) : this.hint;
  };

  // Moves the view so that the cursor's cell is inside the frame (along the
  // axes where a cell is at least a pixel).
  MapView.prototype.keepInView = function (cell) {
    var self = this;
    function follow(offset, start, size, frame) {
      if (start < offset) return start;
      if (start + size > offset + frame) return start + size - frame;
      return offset;
    }
    if (this.zx >= 1) this.offX = follow(this.offX, cell.c * this.zx, this.zx, this.frameW);
    if (this.zy >= 1) this.offY = follow(this.offY, (this.grid.height - 1 - cell.r) * this.zy, this.zy, this.frameH);
    self.draw();
  };

  MapView.prototype.setFull = function (full) {
    this.full = full;
    this.figure.classList.toggle('pic-full', full);
    document.body.classList.toggle('has-full-map', full);
    this.fullButton.textContent = full ? 'Close full window' : 'Full window';
    this.fit();
    if (full) this.frame.focus();
  };

  MapView.prototype.wire = function () {
    var self = this;
    var frame = this.frame;
    var drag = null;
    frame.addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      drag = { x: event.clientX, y: event.clientY, offX: self.offX, offY: self.offY };
      event.preventDefault();
      frame.focus({ preventScroll: true });
    });
    window.addEventListener('mouseup', function () {
      drag = null;
    });
    frame.addEventListener('mousemove', function (event) {
      var rect = self.canvas.getBoundingClientRect();
      if (drag && event.buttons & 1) {
        self.offX = drag.offX - (event.clientX - drag.x);
        self.offY = drag.offY - (event.clientY - drag.y);
        self.draw();
      }
      var cell = self.cellAt(event.clientX - rect.left, event.clientY - rect.top);
      if (!cell) return;
      if (!self.cursorCell || cell.c !== self.cursorCell.c || cell.r !== self.cursorCell.r) self.show(cell);
    });
    frame.addEventListener('mouseenter', function () {
      self.figure.classList.add('pic-active');
    });
    frame.addEventListener('mouseleave', function () {
      if (document.activeElement === frame) return;
      self.show(null);
      self.figure.classList.remove('pic-active');
    });
    frame.addEventListener(
      'wheel',
      function (event) {
        event.preventDefault();
        var rect = self.canvas.getBoundingClientRect();
        self.zoomBy(event.deltaY < 0 ? 1 : -1, { x: event.clientX - rect.left, y: event.clientY - rect.top });
      },
      { passive: false }
    );
    frame.addEventListener('focus', function () {
      self.figure.classList.add('pic-active');
      if (!self.cursorCell) self.show({ c: 0, r: 0 });
    });
    frame.addEventListener('blur', function () {
      self.figure.classList.remove('pic-active');
      self.show(null);
    });
    frame.addEventListener('keydown', function (event) {
      var cell = self.cursorCell || { c: 0, r: 0 };
      var step = event.shiftKey ? 8 : 1;
      var c = cell.c;
      var r = cell.r;
      switch (event.key) {
        case 'ArrowLeft':
          c -= step;
          break;
        case 'ArrowRight':
          c += step;
          break;
        case 'ArrowUp':
          r += step;
          break;
        case 'ArrowDown':
          r -= step;
          break;
        case 'Home':
          c = r = 0;
          break;
        case '+':
        case '=':
          self.zoomBy(1, self.cursorAnchor());
          event.preventDefault();
          return;
        case '-':
          self.zoomBy(-1, self.cursorAnchor());
          event.preventDefault();
          return;
        case 'f':
        case 'F':
          self.fit();
          event.preventDefault();
          return;
        case 'Escape':
          if (self.full) self.setFull(false);
          return;
        default:
          return;
      }
      event.preventDefault();
      var next = { c: Math.min(self.grid.width - 1, Math.max(0, c)), r: Math.min(self.grid.height - 1, Math.max(0, r)) };
      self.keepInView(next);
      self.show(next);
    });
  };

  // Redraws every viewer after a change of palette or scale.
  Z.recolourAll = function () {
    live.forEach(function (view) {
      if (!view.figure.isConnected) live.delete(view);
      else view.recolour();
    });
  };

  // Drops viewers that left the page.
  Z.forgetViewers = function () {
    live.forEach(function (view) {
      if (!view.figure.isConnected) live.delete(view);
    });
  };

  // Fits every viewer again to its room, which the window or a pane beside
  // it changed.
  Z.refitAll = function () {
    live.forEach(function (view) {
      if (view.figure.isConnected && view.sized) view.fit();
    });
  };

  // After the panes have taken their new widths.
  window.addEventListener('resize', function () {
    requestAnimationFrame(Z.refitAll);
  });

  Z.MapView = MapView;
  Z.ZOOMS = ZOOMS;
})(window.ZemloViewer);
