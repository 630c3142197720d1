'use strict';
// The comparison page that diff writes with an output folder (its
// index.html): js/comparison.js holds what diff --json prints, with every
// number in quotes so that 64-bit values stay exact, as one string
// (zemlo_comparison_json), and js/before/ and js/after/ each file's hit maps
// per block, as js/maps/ in a report. The page lists the blocks in diff's
// order and shows the selected one's figures and maps of both files side by
// side, on one colour scale, with a map of the difference where both maps
// share a layout.
//
// This script runs before the viewer's others (which it uses once the page
// has loaded): it makes the namespace they fill.
var ZemloViewer = window.ZemloViewer || (window.ZemloViewer = {});
(function (Z) {
  var LIST_LIMIT = 500; // rows the list shows at once; Find narrows it
  // ColorBrewer's PuOr, from the strongest decrease (purple) through a
  // light grey to the strongest increase (orange).
  var PUOR = ['#2d004b', '#542788', '#8073ac', '#b2abd2', '#d8daeb', '#e8e8e8', '#fee0b6', '#fdb863', '#e08214', '#b35806', '#7f3b08'];
  var NEUTRAL = 128; // the level of a cell hit as often in both runs

  function byId(id) {
    return document.getElementById(id);
  }

  // The viewer's scripts load after this one.
  function el(tag, className, text) {
    return Z.el(tag, className, text);
  }

  function group(text) {
    return text === null || text === undefined ? '–' : Z.groupDigits(BigInt(text));
  }

  function signed(text) {
    if (text === null || text === undefined) return '–';
    var value = BigInt(text);
    return (value > 0n ? '+' : value < 0n ? '−' : '') + Z.groupDigits(value < 0n ? -value : value);
  }

  function percentText(text) {
    if (text === null || text === undefined) return '';
    var value = Number(text);
    return (value > 0 ? '+' : value < 0 ? '−' : '') + Math.abs(value).toFixed(2) + ' %';
  }

  Z.comparisonText = { group: group, signed: signed, percent: percentText };

  // "accesses-8" → "8-byte accesses", "load-bytes" → "load bytes".
  function measureLabel(name) {
    var width = /^accesses-([0-9]+)$/.exec(name);
    return width ? width[1] + '-byte accesses' : name.replace(/-/g, ' ');
  }

  var STATUS_TEXT = { matched: 'in both', 'before-only': 'before only', 'after-only': 'after only' };

  function shownName(block) {
    var name = Z.names.short(block.name);
    return /^[sti] ./.test(name) ? name.slice(2) : name;
  }

  // --- the difference map -------------------------------------------------

  function sameLayout(a, b) {
    return a.width === b.width && a.height === b.height && a.edges1.join() === b.edges1.join() && a.edges2.join() === b.edges2.join();
  }

  // after − before per cell as a grid a MapView draws with diffColours.
  function differenceGrid(before, after) {
    var size = before.width * before.height;
    var grid = {
      kind: 'map', // laid out as both maps: their axes
      difference: true,
      width: before.width,
      height: before.height,
      values: new Float64Array(size),
      touched: new Uint8Array(size),
      exact: new Map(),
      max: 0,
      maxText: '0',
      edges1: before.edges1,
      edges2: before.edges2,
      addrSize: before.addrSize,
      before: before,
      after: after,
    };
    for (var at = 0; at < size; at++) {
      var b = before.values[at];
      var a = after.values[at];
      if (!a && !b) continue;
      grid.touched[at] = 1;
      var d = a - b;
      grid.values[at] = d;
      if (Math.abs(d) > grid.max) grid.max = Math.abs(d);
    }
    grid.maxText = String(grid.max);
    return grid;
  }

  var DIFF_TABLE = null;

  function diffColours(grid) {
    if (!DIFF_TABLE) {
      DIFF_TABLE = Z.maps.ramp(PUOR);
      // Unchanged cells: a mid grey, which the light checkered ground of a
      // clear cell does not hide (the smallest changes stay pale).
      DIFF_TABLE.set([0xa6, 0xa6, 0xa6], NEUTRAL * 3);
    }
    return {
      table: DIFF_TABLE,
      levelAt: function (at) {
        if (!grid.touched[at]) return -1;
        var d = grid.values[at];
        if (!d || !grid.max) return NEUTRAL;
        var m = grid.max;
        var share = Z.settings.log ? Math.log1p(Math.abs(d)) / Math.log1p(m) : Math.abs(d) / m;
        // Every change is at least one step away from the neutral grey.
        var step = Math.max(1, Math.min(127, Math.trunc(share * 127)));
        return d < 0 ? NEUTRAL - step : NEUTRAL + step;
      },
      rank: function (level) {
        return Math.abs(level - NEUTRAL);
      },
      scale: function (box) {
        var bar = document.createElement('canvas');
        bar.width = 256;
        bar.height = 1;
        var image = new ImageData(256, 1);
        for (var k = 0; k < 256; k++) {
          for (var c = 0; c < 3; c++) image.data[k * 4 + c] = DIFF_TABLE[k * 3 + c];
          image.data[k * 4 + 3] = 255;
        }
        bar.getContext('2d').putImageData(image, 0, 0);
        bar.className = 'pic-ramp';
        var m = Z.groupDigits(BigInt(Math.round(grid.max)));
        var ends = ['−' + m + ' (fewer after)', '0', '+' + m + ' (more after)'];
        var numbers = el('div', 'pic-ramp-numbers');
        ends.forEach(function (text) {
          numbers.appendChild(el('span', null, text));
        });
        var title = 'after − before, ' + (Z.settings.log ? 'log scale' : 'linear scale') + ':';
        box.replaceChildren(el('span', 'pic-scale-title', title), bar, numbers);
        box.dataset.ends = JSON.stringify(ends);
      },
      describe: function (c, r) {
        var before = BigInt(Z.maps.cellText(grid.before, c, r));
        var after = BigInt(Z.maps.cellText(grid.after, c, r));
        if (!before && !after) return 'not hit in either run';
        return 'before ' + Z.groupDigits(before) + ', after ' + Z.groupDigits(after) + ', change ' + signed(String(after - before));
      },
    };
  }

  // --- one block ----------------------------------------------------------

  function figuresTable(block) {
    var table = el('table', 'cmp-figures');
    table.id = 'cmp-figures';
    var head = el('tr');
    ['Figure', 'Before', 'After', 'Change', ''].forEach(function (text) {
      head.appendChild(el('th', null, text));
    });
    table.appendChild(el('thead')).appendChild(head);
    var body = el('tbody');
    Object.keys(block.measures).forEach(function (name) {
      var m = block.measures[name];
      // Figures that neither run measured (the collector's --lines and
      // --strides) are left out.
      if (m.before === null && m.after === null) return;
      var row = el('tr');
      row.dataset.measure = name;
      if (block.over_limit.indexOf(name) >= 0) row.className = 'cmp-over-limit';
      [measureLabel(name), group(m.before), group(m.after), signed(m.change), percentText(m.change_percent)].forEach(function (text, index) {
        row.appendChild(el(index ? 'td' : 'th', index ? 'num' : null, text));
      });
      body.appendChild(row);
    });
    table.appendChild(body);
    return table;
  }

  // Resolves to the file's grids of the block (an empty list when it has no
  // maps or is not in that file).
  function mapsOf(id, folder) {
    if (id === null) return Promise.resolve([]);
    return Z.maps.load(id, folder).then(function (grids) {
      return grids || [];
    });
  }

  function keyed(grids) {
    var keys = Z.mapKeys(
      grids.map(function (g) {
        return { addr_size: g.addrSize };
      })
    );
    var found = new Map();
    grids.forEach(function (g, index) {
      found.set(keys[index], g);
    });
    return found;
  }

  function mapView(grid, caption, className, scale, colours) {
    var view = new Z.MapView({
      grid: grid,
      caption: caption,
      xName: 'i',
      yName: 'j',
      scale: scale,
      colours: colours,
      missingText: 'No cells: a hit map of side 0.',
    });
    view.figure.classList.add('pic-map', className);
    return view;
  }

  function widthText(key) {
    return 'access width ' + key.replace('#', ' (map ') + (key.indexOf('#') >= 0 ? ')' : '');
  }

  // The maps of one access width: before, after and their difference, or a
  // note where a file has no such map or the layouts differ.
  function mapRow(key, before, after, views) {
    var row = el('section', 'cmp-map-row');
    row.dataset.key = key;
    row.appendChild(el('h4', 'cmp-map-title', widthText(key)));
    var scale = null;
    if (before && after) {
      var larger = BigInt(after.maxText) > BigInt(before.maxText) ? after : before;
      scale = { max: larger.max, text: larger.maxText };
    }
    var shared = before && after && sameLayout(before, after);
    function add(view, zoomKey) {
      view.zoomKey = zoomKey;
      views.push(view);
      row.appendChild(view.figure);
    }
    [
      ['before', before],
      ['after', after],
    ].forEach(function (side) {
      var grid = side[1];
      if (!grid) {
        row.appendChild(el('p', 'compare-none cmp-no-map', 'No map of this width ' + side[0] + '.'));
        return;
      }
      var caption = (side[0] === 'before' ? 'Before' : 'After') + ' · ' + group(grid.hitsText) + ' hits';
      add(mapView(grid, caption, 'pic-' + side[0], scale, null), shared ? key : null);
    });
    if (shared) {
      var difference = differenceGrid(before, after);
      add(mapView(difference, 'Difference, after − before', 'pic-diff', null, diffColours(difference)), key);
    } else if (before && after) {
      row.appendChild(el('p', 'cmp-layouts-differ', 'The two maps have different layouts (side or edge lists): each is drawn with its own axes, and no difference map is drawn, since a cell is not the same memory in both.'));
    }
    return row;
  }

  var renderToken = 0;

  function renderDetail(data, block) {
    var token = ++renderToken;
    var box = byId('cmp-detail');
    var title = el('h2', 'detail-title');
    title.appendChild(Z.names.label(shownName(block), 'detail-name'));
    title.title = block.name;
    var status = el('p', 'cmp-status cmp-status-' + block.status);
    status.id = 'cmp-status';
    if (block.status === 'matched') {
      status.textContent = 'In both files: before id ' + block.before_id + ', after id ' + block.after_id + '.';
    } else {
      var before = block.status === 'before-only';
      status.classList.add('cmp-only');
      status.textContent = 'Only in the ' + (before ? 'before' : 'after') + ' file (' + (before ? data.before : data.after) + '), id ' + (before ? block.before_id : block.after_id) + ': the other file has no block that matches it.';
    }
    var maps = el('div', 'cmp-maps');
    maps.id = 'cmp-maps';
    maps.dataset.state = 'loading';
    // The block's data objects (viewer/object_changes.js), where the files have them.
    var objects = Z.objectChanges ? Z.objectChanges.table(block) : null;
    box.replaceChildren(title, status, figuresTable(block), el('h3', null, 'Hit maps'), maps);
    if (objects) box.insertBefore(objects, maps.previousSibling);
    Z.forgetViewers();
    Promise.all([mapsOf(block.before_id, 'js/before/'), mapsOf(block.after_id, 'js/after/')]).then(function (both) {
      if (token !== renderToken) return;
      var before = keyed(both[0]);
      var after = keyed(both[1]);
      var keys = Array.from(new Set(Array.from(before.keys()).concat(Array.from(after.keys()))));
      keys.sort(function (a, b) {
        return parseInt(a, 10) - parseInt(b, 10) || (a < b ? -1 : a > b ? 1 : 0);
      });
      var views = [];
      keys.forEach(function (key) {
        maps.appendChild(mapRow(key, before.get(key) || null, after.get(key) || null, views));
      });
      if (!keys.length) maps.appendChild(el('p', 'no-maps', 'This block has no hit maps in either file.'));
      Z.fitTogether(views, function (view) {
        return view.zoomKey || null;
      });
      maps.dataset.state = 'ready';
    });
  }

  // --- the list -------------------------------------------------------------

  function renderList(data, filter, select, selected) {
    var list = byId('cmp-list');
    var needle = filter.trim().toLowerCase();
    var shown = 0;
    var matching = 0;
    var rows = [];
    data.blocks.forEach(function (block) {
      var ids = [block.before_id, block.after_id];
      if (needle && block.name.toLowerCase().indexOf(needle) < 0 && ids.indexOf(needle) < 0) return;
      matching++;
      if (shown >= LIST_LIMIT) return;
      shown++;
      var item = el('li');
      var row = el('button', 'cmp-row cmp-row-' + block.status);
      row.type = 'button';
      row.dataset.rank = block.rank;
      row.dataset.status = block.status;
      if (block.rank === selected) row.setAttribute('aria-current', 'true');
      row.appendChild(el('span', 'cmp-badge', STATUS_TEXT[block.status] || block.status));
      row.appendChild(Z.names.label(shownName(block), 'cmp-row-name'));
      var accesses = block.measures.accesses || {};
      var change = block.status === 'matched' ? signed(accesses.change) : group(block.status === 'before-only' ? accesses.before : accesses.after);
      row.appendChild(el('span', 'cmp-row-change', change + ' accesses'));
      row.title = block.name;
      row.addEventListener('click', function () {
        select(block);
      });
      item.appendChild(row);
      rows.push(item);
    });
    list.replaceChildren.apply(list, rows);
    byId('cmp-more').textContent = matching > shown ? matching - shown + ' more blocks not listed: Find narrows the list.' : '';
  }

  function showFatal(text) {
    byId('layout').hidden = true;
    var box = byId('fatal');
    box.hidden = false;
    box.replaceChildren(el('h2', null, 'No comparison to show'), el('p', null, text));
  }

  function start() {
    var text = window.zemlo_comparison_json;
    if (typeof text !== 'string') {
      showFatal('This folder holds no js/comparison.js: it is not the output folder of zemloclient diff <before> <after> <output folder>. A report of one result file opens with index.html.');
      return;
    }
    var data;
    try {
      data = JSON.parse(text);
    } catch (error) {
      showFatal('js/comparison.js could not be read: ' + error.message);
      return;
    }
    byId('cmp-files').textContent = 'before: ' + data.before + ' · after: ' + data.after;
    byId('cmp-counts').textContent =
      group(data.matched) + ' blocks in both, ' + group(data.before_only) + ' before only, ' + group(data.after_only) + ' after only';
    var selected = null;
    var filter = byId('filter-text');
    function select(block) {
      selected = block.rank;
      renderList(data, filter.value, select, selected);
      renderDetail(data, block);
      var hash = '#rank=' + block.rank;
      if (location.hash !== hash) history.replaceState(null, '', hash);
    }
    filter.addEventListener('input', function () {
      renderList(data, filter.value, select, selected);
    });
    var palette = byId('palette');
    palette.addEventListener('change', function () {
      Z.settings.palette = palette.value;
      Z.recolourAll();
    });
    var log = byId('log-scale');
    log.addEventListener('change', function () {
      Z.settings.log = log.checked;
      Z.recolourAll();
    });
    var wanted = /^#rank=([0-9]+)$/.exec(location.hash);
    var first =
      (wanted &&
        data.blocks.find(function (block) {
          return block.rank === wanted[1];
        })) ||
      data.blocks[0];
    if (first) select(first);
    else renderList(data, '', select, null);
    document.body.dataset.ready = '1';
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(window.ZemloViewer);
