'use strict';
// Exact hit-map data for the pages: js/maps/block-<id>.js holds every map's
// counters as decimal texts. The file is a script (a call of
// zemlo_block_maps) so that a page opened from the disk may load it; a
// picture's pixels could not be read there.
//
// A grid is what a viewer draws: width × height counters, stored column c and
// row r (counted from the bottom) at c + width × r, as doubles for drawing
// (the PNG colour rule divides doubles too) with the exact text of every
// counter that a double cannot hold.
(function (Z) {
  var received = new Map(); // block id -> raw maps from the file
  var loading = new Map(); // block id -> Promise
  var EXACT_DIGITS = 15; // every integer of up to 15 digits is exact in a double

  window.zemlo_block_maps = function (id, maps) {
    received.set(String(id), Array.isArray(maps) ? maps : []);
  };

  // Resolves to the block's maps as grids, or null when the report has no
  // file for it (older reports) or the file is not usable. folder: where
  // the files are, 'js/maps/' unless given (a comparison has one per file).
  function loadBlockMaps(idText, folder) {
    idText = String(idText);
    folder = folder || 'js/maps/';
    if (!/^[0-9]+$/.test(idText)) return Promise.resolve(null);
    var key = folder + idText;
    var pending = loading.get(key);
    if (pending) return pending;
    pending = new Promise(function (resolve) {
      var script = document.createElement('script');
      script.src = folder + 'block-' + idText + '.js';
      script.onload = function () {
        script.remove();
        var raw = received.get(idText);
        received.delete(idText);
        try {
          resolve(raw ? raw.map(mapGrid) : null);
        } catch (error) {
          resolve(null);
        }
      };
      script.onerror = function () {
        script.remove();
        resolve(null);
      };
      document.head.appendChild(script);
    });
    loading.set(key, pending);
    return pending;
  }

  function numberList(text) {
    return typeof text === 'string' && text.length ? text.split(',') : [];
  }

  function newGrid(width, height) {
    return { width: width, height: height, values: new Float64Array(width * height), exact: new Map(), max: 0, maxText: '0' };
  }

  function setCell(grid, at, text) {
    var value = Number(text);
    grid.values[at] = value;
    if (text.length > EXACT_DIGITS) grid.exact.set(at, text);
    if (value > grid.max) {
      grid.max = value;
      grid.maxText = text;
    }
  }

  // The counter at column c, row r (from the bottom) as exact decimal text.
  function cellText(grid, c, r) {
    var at = c + grid.width * r;
    var text = grid.exact.get(at);
    return text !== undefined ? text : String(grid.values[at]);
  }

  var MAP_LIMIT = 1 << 24; // cells of one map the page draws itself

  // One map of the file: cell (i, j) is column i, row j. Null for a map too
  // large to hold here: the page shows its picture instead.
  function mapGrid(raw) {
    var side = Number(raw.side) >>> 0;
    if (side * side > MAP_LIMIT) return null;
    var grid = newGrid(side, side);
    grid.kind = 'map';
    grid.addrSize = Number(raw.addr_size) >>> 0;
    grid.scaleShift = Number(raw.scale_shift) >>> 0;
    grid.hitsText = String(raw.hits);
    grid.edges1 = numberList(raw.edge_list_1);
    grid.edges2 = numberList(raw.edge_list_2);
    var place = function (flat, text) {
      if (flat >= side * side) return;
      var i = Math.floor(flat / side);
      var j = flat - i * side;
      setCell(grid, i + side * j, text);
    };
    if (typeof raw.sparse === 'string') {
      // gap:counter, the gap counting the cells passed over since the
      // previous one listed.
      var next = 0;
      numberList(raw.sparse).forEach(function (pair) {
        var colon = pair.indexOf(':');
        if (colon <= 0) return;
        var flat = next + Number(pair.slice(0, colon));
        place(flat, pair.slice(colon + 1));
        next = flat + 1;
      });
    } else {
      var cells = numberList(raw.dense);
      for (var flat = 0; flat < cells.length; flat++) if (cells[flat] !== '' && cells[flat] !== '0') place(flat, cells[flat]);
    }
    return grid;
  }

  // Counters the page adds up itself (a 512 × 4096 combined map is 2 M):
  // 32 MB of doubles at most.
  var COMBINED_LIMIT = 1 << 22;

  // The block's maps laid over one another as the report's combined picture
  // does: each map's j stretched by 2^(scale_shift mod 32), the counters
  // added. Null when the grid is empty, too large for the page, or when its
  // sums might not be exact in doubles (the picture is shown instead).
  function combinedGrid(grids) {
    if (!grids.length) return null;
    var width = Infinity;
    var tallest = 0;
    var total = 0n;
    grids.forEach(function (g) {
      width = Math.min(width, g.width);
      tallest = Math.max(tallest, g.addrSize);
      total += BigInt(g.hitsText || '0');
    });
    var height = width * tallest;
    if (!width || !height || width * height > COMBINED_LIMIT || total > 9007199254740991n) return null;
    var grid = newGrid(width, height);
    grid.kind = 'combined';
    var size = width * height;
    var sums = grid.values;
    grids.forEach(function (g) {
      var shift = g.scaleShift % 32;
      if (shift === 31) return;
      var factor = Math.pow(2, shift);
      var n = g.width;
      for (var i = 0; i < n; i++) {
        for (var j = 0; j < n; j++) {
          var v = g.values[i + n * j];
          if (!v) continue;
          for (var k = 0; k < factor; k++) {
            var at = i + width * (factor * j + k);
            if (at >= size) break;
            sums[at] += v;
          }
        }
      }
    });
    for (var at = 0; at < size; at++) if (sums[at] > grid.max) grid.max = sums[at];
    grid.maxText = String(grid.max);
    return grid;
  }

  // Colour maps: the report pictures' own rule, and two perceptually uniform
  // maps that colour-blind readers can read (interpolated from nine and ten
  // evenly spaced stops of viridis and cividis).
  function ramp(stops) {
    var table = new Uint8Array(256 * 3);
    var rgb = stops.map(function (hex) {
      return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
    });
    for (var level = 0; level < 256; level++) {
      var at = (level / 255) * (rgb.length - 1);
      var low = Math.min(rgb.length - 2, Math.floor(at));
      var t = at - low;
      for (var c = 0; c < 3; c++) table[level * 3 + c] = Math.round(rgb[low][c] * (1 - t) + rgb[low + 1][c] * t);
    }
    return table;
  }

  var hitTable = new Uint8Array(256 * 3);
  for (var red = 0; red < 256; red++) {
    hitTable[red * 3] = red;
    hitTable[red * 3 + 2] = 127;
  }

  var PALETTES = {
    hit: { name: 'hit colour (as the PNG pictures)', table: hitTable },
    viridis: {
      name: 'viridis',
      table: ramp(['#440154', '#472c7a', '#3b518b', '#2c718e', '#21908d', '#27ad81', '#5cc863', '#aadc32', '#fde725']),
    },
    cividis: {
      name: 'cividis',
      table: ramp(['#00204d', '#00336f', '#39486b', '#575d6d', '#707173', '#8a8779', '#a69d75', '#c4b56c', '#e4cf5b', '#ffea46']),
    },
  };

  // The level (0..255) of a non-zero counter v against the largest counter m.
  // Linear: as the PNG pictures, the integer part of v / m × 255 in doubles.
  // Logarithmic: the integer part of ln v / ln m × 255 (m = 1 gives 255).
  function level(v, m, log) {
    if (!log) return Math.min(255, Math.trunc((v / m) * 255));
    if (m <= 1) return 255;
    return Math.max(0, Math.min(255, Math.trunc((Math.log(v) / Math.log(m)) * 255)));
  }

  // The counter at the middle of the ramp.
  function middleCounter(m, log) {
    return log ? Math.sqrt(m) : m / 2;
  }

  Z.maps = {
    load: loadBlockMaps,
    combined: combinedGrid,
    cellText: cellText,
    level: level,
    middleCounter: middleCounter,
    ramp: ramp,
    PALETTES: PALETTES,
  };
})(window.ZemloViewer);
