'use strict';
// One hit map (or a block's combined map) drawn by the page from its exact
// counters on a canvas: integer zoom without smoothing, zoom out by showing
// the largest counter of each square of cells (so no hit cell ever vanishes),
// pan by dragging, fit to the space, a full-window view, axes labelled with
// the map's edge lists, a colour scale with numbers, and the exact counter of
// the cell under the pointer or the keyboard cursor.
(function (Z) {
  // Screen pixels per cell; below 1, one pixel shows 1/z × 1/z cells.
  var ZOOMS = [1 / 16, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 48, 64];
  var MAX_FIT = 64;
  var COMFORTABLE = 384;
  var live = new Set(); // viewers on the page, redrawn when settings change

  Z.settings = { palette: 'hit', log: false };

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function group(text) {
    return Z.groupDigits(BigInt(text));
  }

  function hasValues(list) {
    return list && list.some(function (v) {
      return v !== '0';
    });
  }

  function hex(text) {
    return '0x' + BigInt(text).toString(16);
  }

  // The step of an evenly spaced list, or null.
  function evenStep(list) {
    if (!list || list.length < 2) return null;
    var values = list.map(function (t) {
      return BigInt(t);
    });
    var step = values[1] - values[0];
    if (step <= 0n) return null;
    for (var k = 2; k < values.length; k++) if (values[k] - values[k - 1] !== step) return null;
    return step;
  }

  function zoomText(z) {
    return z >= 1 ? z + '×' : '1/' + Math.round(1 / z) + '×';
  }

  // opts: grid (or null), fileName (picture in hmaps/, the download and the
  // fallback), fallbackImage (show the picture when there is no grid),
  // caption, xName, yName, missingText, note, scale ({ max, text }: a shared
  // largest counter when two blocks are compared), onZoom(view).
  function MapView(opts) {
    this.opts = opts;
    this.grid = opts.grid || null;
    var figure = (this.figure = el('figure', 'pic'));
    figure.viewer = this;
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
      var z = Math.floor(Math.min(Math.min(room, Math.max(w, COMFORTABLE)) / w, Math.min(tall, Math.max(h, COMFORTABLE)) / h));
      if (z < 1) z = Math.min(room / w, tall / h);
      img.style.width = Math.max(1, Math.round(w * z)) + 'px';
      img.style.height = Math.max(1, Math.round(h * z)) + 'px';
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
    this.xEdges = useEdges && hasValues(grid.edges1) ? grid.edges1 : null;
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

    var plot = el('div', 'pic-plot');
    this.yTitle = el('div', 'axis-title y-title', opts.yName + ' ↑' + (this.yEdges ? ' · byte offset (edge list 2)' : ''));
    this.yTicks = el('div', 'ticks y-ticks');
    var frame = (this.frame = el('div', 'pic-frame'));
    this.canvas = el('canvas', 'pic-canvas');
    this.cursor = el('div', 'pic-cursor');
    this.cursor.hidden = true;
    frame.appendChild(this.canvas);
    frame.appendChild(this.cursor);
    this.xTicks = el('div', 'ticks x-ticks');
    this.xTitle = el('div', 'axis-title x-title', opts.xName + ' →' + (this.xEdges ? ' · row start address (edge list 1)' : ''));
    plot.appendChild(this.yTitle);
    plot.appendChild(this.yTicks);
    plot.appendChild(frame);
    plot.appendChild(this.xTicks);
    plot.appendChild(this.xTitle);
    figure.appendChild(plot);

    this.scale = el('div', 'pic-scale');
    figure.appendChild(this.scale);
    var cells = this.cellSizeText();
    if (cells) figure.appendChild(el('p', 'pic-cells', cells));
    this.readout = el('p', 'pic-readout');
    this.readout.setAttribute('aria-live', 'polite');
    this.readout.id = 'readout-' + Math.random().toString(36).slice(2);
    figure.appendChild(this.readout);

    frame.tabIndex = 0;
    frame.setAttribute('role', 'img');
    frame.setAttribute('aria-label', opts.caption + ': ' + grid.width + ' × ' + grid.height + ' cells. Arrow keys move between cells, + and − zoom, F fits.');
    frame.setAttribute('aria-describedby', this.readout.id);
    figure.dataset.state = 'loaded';
    figure.dataset.width = String(grid.width);
    figure.dataset.height = String(grid.height);

    this.z = 1;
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

  MapView.prototype.cellSizeText = function () {
    var parts = [];
    var rowStep = evenStep(this.xEdges);
    var colStep = evenStep(this.yEdges);
    if (this.xEdges) {
      parts.push(
        'Rows i start at ' + hex(this.xEdges[0]) + '…' + hex(this.xEdges[this.xEdges.length - 1]) +
          (rowStep !== null ? ', ' + group(String(rowStep)) + ' bytes apart' : '')
      );
    }
    if (this.yEdges) {
      parts.push(
        'columns j at byte offsets ' + group(this.yEdges[0]) + '…' + group(this.yEdges[this.yEdges.length - 1]) +
          (colStep !== null ? ': one cell covers ' + group(String(colStep)) + ' bytes' : '')
      );
    }
    return parts.length ? parts.join('; ') + '.' : '';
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
    var table = (Z.maps.PALETTES[Z.settings.palette] || Z.maps.PALETTES.hit).table;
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
        var v = values[c + w * r];
        if (!v || !m) continue;
        var lv = Z.maps.level(Math.min(v, m), m, log);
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
    this.drawScale(table, m, log);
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

  // The canvas of one pixel per square of k × k cells, each the colour of
  // the square's largest counter.
  MapView.prototype.pooledCanvas = function (k) {
    if (this.pooled && this.pooled.k === k) return this.pooled.canvas;
    var w = this.grid.width;
    var h = this.grid.height;
    var pw = Math.ceil(w / k);
    var ph = Math.ceil(h / k);
    var best = new Int16Array(pw * ph).fill(-1);
    var levels = this.levels;
    for (var y = 0; y < h; y++) {
      var py = Math.floor(y / k) * pw;
      for (var x = 0; x < w; x++) {
        var lv = levels[y * w + x];
        var at = py + Math.floor(x / k);
        if (lv > best[at]) best[at] = lv;
      }
    }
    var table = (Z.maps.PALETTES[Z.settings.palette] || Z.maps.PALETTES.hit).table;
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
    this.pooled = { k: k, canvas: canvas };
    return canvas;
  };

  // Room for the frame: the figure's width, and most of the window's height.
  MapView.prototype.room = function () {
    var style = getComputedStyle(this.figure);
    var figureWidth = (this.figure.clientWidth || 480) - parseFloat(style.paddingLeft || 0) - parseFloat(style.paddingRight || 0);
    var width = Math.max(64, figureWidth - (this.yTicks.offsetWidth || 60) - 4);
    // In the full window the caption, tools, scale and readout stay in view.
    var height = Math.max(160, window.innerHeight - (this.full ? 260 : 170));
    return { width: width, height: height };
  };

  // The largest zoom that shows the whole map in the room. Small maps stop
  // at about COMFORTABLE pixels, so that a block's maps are seen together; in
  // the full window they take all of it.

  MapView.prototype.fitZoom = function () {
    var room = this.room();
    var w = this.grid.width;
    var h = this.grid.height;
    if (!this.full) {
      room.width = Math.min(room.width, Math.max(w, COMFORTABLE));
      room.height = Math.min(room.height, Math.max(h, COMFORTABLE));
    }
    var best = ZOOMS[0];
    for (var k = 0; k < ZOOMS.length; k++) {
      var z = ZOOMS[k];
      if (z > MAX_FIT) break;
      if (displayed(w, z) <= room.width && displayed(h, z) <= room.height) best = z;
    }
    return best;
  };

  function displayed(cells, z) {
    return z >= 1 ? cells * z : Math.ceil(cells * z);
  }

  MapView.prototype.fit = function () {
    this.setZoom(this.fitZoom(), null);
    if (this.opts.onZoom) this.opts.onZoom(this);
  };

  MapView.prototype.zoomBy = function (steps, anchor) {
    var at = ZOOMS.indexOf(this.z);
    var next = ZOOMS[Math.max(0, Math.min(ZOOMS.length - 1, at + steps))];
    this.setZoom(next, anchor || null);
  };

  // Sets the zoom, keeping the cell under `anchor` (frame pixels) in place.
  MapView.prototype.setZoom = function (z, anchor) {
    var room = this.room();
    var old = this.z;
    var ax = anchor ? anchor.x : 0;
    var ay = anchor ? anchor.y : 0;
    var cellX = (this.offX + ax) / old;
    var cellY = (this.offY + ay) / old;
    this.z = z;
    this.frameW = Math.min(room.width, displayed(this.grid.width, z));
    this.frameH = Math.min(room.height, displayed(this.grid.height, z));
    this.frame.style.width = this.frameW + 'px';
    this.frame.style.height = this.frameH + 'px';
    var dpr = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(this.frameW * dpr);
    this.canvas.height = Math.round(this.frameH * dpr);
    this.canvas.style.width = this.frameW + 'px';
    this.canvas.style.height = this.frameH + 'px';
    this.offX = anchor ? cellX * z - ax : 0;
    this.offY = anchor ? cellY * z - ay : 0;
    this.sized = true;
    this.zoomLabel.textContent = zoomText(z);
    this.figure.dataset.zoom = String(z);
    this.draw();
  };

  MapView.prototype.clampOffsets = function () {
    var maxX = Math.max(0, displayed(this.grid.width, this.z) - this.frameW);
    var maxY = Math.max(0, displayed(this.grid.height, this.z) - this.frameH);
    this.offX = Math.round(Math.max(0, Math.min(maxX, this.offX)));
    this.offY = Math.round(Math.max(0, Math.min(maxY, this.offY)));
  };

  MapView.prototype.draw = function () {
    this.clampOffsets();
    var context = this.canvas.getContext('2d', { willReadFrequently: true });
    var dpr = window.devicePixelRatio || 1;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    context.imageSmoothingEnabled = false;
    if (this.z >= 1) {
      context.setTransform(this.z * dpr, 0, 0, this.z * dpr, -this.offX * dpr, -this.offY * dpr);
      context.drawImage(this.cellCanvas, 0, 0);
    } else {
      context.setTransform(dpr, 0, 0, dpr, -this.offX * dpr, -this.offY * dpr);
      context.drawImage(this.pooledCanvas(Math.round(1 / this.z)), 0, 0);
    }
    context.setTransform(1, 0, 0, 1, 0, 0);
    this.drawTicks();
    this.placeCursor();
  };

  // Tick labels at whole powers of two of cells, far enough apart to read.
  MapView.prototype.drawTicks = function () {
    var self = this;
    var z = this.z;
    function ticks(container, count, offset, length, spacing, label, vertical) {
      var step = 1;
      while (step * z < spacing && step < count) step *= 2;
      var nodes = [];
      for (var index = 0; index < count; index += step) {
        // Position of the cell's middle in frame pixels.
        var along = vertical ? displayed(count, z) - (index + 0.5) * z - offset : (index + 0.5) * z - offset;
        if (along < -1 || along > length + 1) continue;
        var tick = el('span', 'tick', label(index));
        if (vertical) tick.style.top = along + 'px';
        else tick.style.left = along + 'px';
        nodes.push(tick);
      }
      container.replaceChildren.apply(container, nodes);
    }
    var xLabel = function (i) {
      return self.xEdges ? hex(self.xEdges[i]) : String(i);
    };
    var yLabel = function (j) {
      return self.yEdges ? '+' + group(self.yEdges[j]) : String(j);
    };
    var xSpacing = this.xEdges ? 110 : 44;
    this.xTicks.style.width = this.frameW + 'px';
    this.yTicks.style.height = this.frameH + 'px';
    ticks(this.xTicks, this.grid.width, this.offX, this.frameW, xSpacing, xLabel, false);
    ticks(this.yTicks, this.grid.height, this.offY, this.frameH, 22, yLabel, true);
  };

  // Frame pixel -> column and row (from the bottom). Zoomed out, the cell
  // with the largest counter of the square under the pointer.
  MapView.prototype.cellAt = function (x, y) {
    var z = this.z;
    var w = this.grid.width;
    var h = this.grid.height;
    var px = Math.floor(x + this.offX);
    var py = Math.floor(y + this.offY);
    if (z >= 1) {
      var c = Math.floor(px / z);
      var top = Math.floor(py / z);
      if (c < 0 || c >= w || top < 0 || top >= h) return null;
      return { c: c, r: h - 1 - top };
    }
    var k = Math.round(1 / z);
    var best = null;
    for (var t = py * k; t < Math.min(h, py * k + k); t++) {
      for (var cc = px * k; cc < Math.min(w, px * k + k); cc++) {
        var v = this.grid.values[cc + w * (h - 1 - t)];
        if (!best || v > best.v) best = { c: cc, r: h - 1 - t, v: v };
      }
    }
    return best && { c: best.c, r: best.r };
  };

  // The middle of a cell in client (window) coordinates, for tests and the
  // keyboard; scrolls the map so the cell is in view.
  MapView.prototype.clientPoint = function (c, r) {
    this.keepInView({ c: c, r: r });
    var z = this.z;
    var top = this.grid.height - 1 - r;
    var x = (c + 0.5) * Math.max(z, 1) - this.offX;
    var y = (top + 0.5) * Math.max(z, 1) - this.offY;
    if (z < 1) {
      var k = Math.round(1 / z);
      x = Math.floor(c / k) + 0.5 - this.offX;
      y = Math.floor(top / k) + 0.5 - this.offY;
    }
    var rect = this.canvas.getBoundingClientRect();
    return { x: rect.left + x, y: rect.top + y };
  };

  MapView.prototype.placeCursor = function () {
    var cell = this.cursorCell;
    if (!cell) {
      this.cursor.hidden = true;
      return;
    }
    var z = this.z;
    var top = this.grid.height - 1 - cell.r;
    var size = Math.max(z, 1);
    var x = z >= 1 ? cell.c * z : Math.floor(cell.c * z);
    var y = z >= 1 ? top * z : Math.floor(top * z);
    this.cursor.hidden = false;
    this.cursor.style.left = x - this.offX + 'px';
    this.cursor.style.top = y - this.offY + 'px';
    this.cursor.style.width = size + 'px';
    this.cursor.style.height = size + 'px';
  };

  MapView.prototype.describe = function (c, r) {
    var grid = this.grid;
    var where = this.opts.xName + ' = ' + c + ', ' + this.opts.yName + ' = ' + r;
    if (this.xEdges || this.yEdges) {
      var address = [];
      if (this.xEdges) address.push('row at ' + hex(this.xEdges[c]));
      if (this.yEdges) address.push('offset +' + group(this.yEdges[r]));
      where += ' (' + address.join(', ') + ')';
    }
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

  // Moves the view so that the cursor's cell is inside the frame.
  MapView.prototype.keepInView = function (cell) {
    var z = Math.max(this.z, 1);
    if (this.z < 1) return;
    var x = cell.c * z;
    var y = (this.grid.height - 1 - cell.r) * z;
    if (x < this.offX) this.offX = x;
    if (x + z > this.offX + this.frameW) this.offX = x + z - this.frameW;
    if (y < this.offY) this.offY = y;
    if (y + z > this.offY + this.frameH) this.offY = y + z - this.frameH;
    this.draw();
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
    frame.addEventListener('mouseleave', function () {
      if (document.activeElement !== frame) self.show(null);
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
      if (!self.cursorCell) self.show({ c: 0, r: 0 });
    });
    frame.addEventListener('blur', function () {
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
          self.zoomBy(1);
          event.preventDefault();
          return;
        case '-':
          self.zoomBy(-1);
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

  window.addEventListener('resize', function () {
    live.forEach(function (view) {
      if (view.figure.isConnected && view.sized) view.fit();
    });
  });

  Z.MapView = MapView;
  Z.ZOOMS = ZOOMS;
})(window.ZemloViewer);
