'use strict';
// The comparison page that diff writes with an output folder (its
// index.html): js/comparison.js holds what diff --json prints, with every
// number in quotes so that 64-bit values stay exact, as one string
// (zemlo_comparison_json), and js/before/ and js/after/ each file's hit maps
// per block, as js/maps/ in a report, and js/pairs/before/ and
// js/pairs/after/ the maps of a matched block that the two runs laid out
// differently, laid out alike (by the block's rank). The page lists the
// blocks in the order diff prints them and shows the selected one's figures
// and maps of both files side by side, in one layout and on one colour
// scale, with a map of the difference.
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

  // The words of the report pages for the figures diff names.
  var MEASURE_WORDS = { loads: 'reads', 'load-bytes': 'bytes read', stores: 'writes', 'store-bytes': 'bytes written' };

  // "accesses-8" → "8-byte accesses", "loads" → "reads", "stride-unit" → "stride unit".
  function measureLabel(name) {
    var width = /^accesses-([0-9]+)$/.exec(name);
    if (width) return width[1] + '-byte accesses';
    return MEASURE_WORDS[name] || name.replace(/-/g, ' ');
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
        // Nothing changed: one word, not a scale of −0 to +0.
        var ends = grid.max ? ['−' + m + ' (fewer after)', '0', '+' + m + ' (more after)'] : ['no cell changed'];
        var numbers = el('div', 'pic-ramp-numbers');
        ends.forEach(function (text) {
          numbers.appendChild(el('span', null, text));
        });
        var title = 'after − before, ' + (Z.settings.log ? 'log scale' : 'linear scale') + ':';
        numbers.classList.toggle('pic-ramp-single', !grid.max);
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

  var shownTitle = ''; // the selected block, named in the full window

  function mapView(grid, caption, className, scale, colours) {
    var view = new Z.MapView({
      grid: grid,
      caption: caption,
      title: shownTitle,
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

  // The bytes one cell covers (its column step), or null.
  function cellBytes(grid) {
    if (!grid.edges2 || grid.edges2.length < 2) return null;
    var step = BigInt(grid.edges2[1]) - BigInt(grid.edges2[0]);
    return step > 0n ? step : null;
  }

  function bytesText(big) {
    return Z.groupDigits(big) + (big === 1n ? ' byte' : ' bytes');
  }

  // What laying both maps out again did to each, for the note above them.
  function relaidText(original, relaid) {
    var note = 'Both maps are laid out again over the memory either run touched, so that a cell is the same memory in both';
    var merged = [];
    ['before', 'after'].forEach(function (side) {
      var from = cellBytes(original[side]);
      var to = cellBytes(relaid[side]);
      if (from && to && to > from) merged.push(side + '’s cells of ' + bytesText(from) + ' were merged ' + (to / from) + ' to one');
    });
    var size = cellBytes(relaid.before);
    if (merged.length) return note + ': ' + merged.join(', and ') + ' (one cell now covers ' + bytesText(size) + ').';
    return note + (size ? ' (one cell covers ' + bytesText(size) + ')' : '') + '.';
  }

  // The maps of one access width: before, after and their difference, or a
  // note where a file has no such map. relaid: { before, after }, both maps
  // laid out alike where the files laid them out differently (or null).
  function mapRow(key, before, after, relaid, views) {
    var row = el('section', 'cmp-map-row');
    row.dataset.key = key;
    row.appendChild(el('h4', 'cmp-map-title', widthText(key)));
    var shared = before && after && sameLayout(before, after);
    if (!shared && relaid) {
      var note = el('p', 'cmp-relaid', relaidText({ before: before, after: after }, relaid));
      row.appendChild(note);
      row.dataset.relaid = '1';
      before = relaid.before;
      after = relaid.after;
      shared = true;
    }
    var scale = null;
    if (before && after) {
      var larger = BigInt(after.maxText) > BigInt(before.maxText) ? after : before;
      scale = { max: larger.max, text: larger.maxText };
    }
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
      row.appendChild(el('p', 'cmp-layouts-differ', 'The two maps have different layouts that could not be laid out alike (they are not laid out by address): each is drawn with its own axes, and no difference map is drawn, since a cell is not the same memory in both.'));
    }
    return row;
  }

  // How much a width's accesses changed: |after − before| of its maps' hits.
  function widthChange(before, after) {
    var b = before ? BigInt(before.hitsText || '0') : 0n;
    var a = after ? BigInt(after.hitsText || '0') : 0n;
    return a > b ? a - b : b - a;
  }

  var renderToken = 0;

  function renderDetail(data, block) {
    var token = ++renderToken;
    shownTitle = shownName(block) + ' (' + idsText(block) + ')';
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
    box.replaceChildren(title, status, figuresTable(block), el('h3', null, 'Hit maps'), maps);
    Z.forgetViewers();
    var before;
    var after;
    Promise.all([mapsOf(block.before_id, 'js/before/'), mapsOf(block.after_id, 'js/after/')])
      .then(function (both) {
        before = keyed(both[0]);
        after = keyed(both[1]);
        // Maps of one width laid out differently: diff wrote both laid out
        // alike beside them.
        var differ = Array.from(before.keys()).some(function (key) {
          return after.has(key) && !sameLayout(before.get(key), after.get(key));
        });
        if (!differ || block.status !== 'matched') return [[], []];
        return Promise.all([mapsOf(block.rank, 'js/pairs/before/'), mapsOf(block.rank, 'js/pairs/after/')]);
      })
      .then(function (pairs) {
        if (token !== renderToken) return;
        var relaidBefore = keyed(pairs[0]);
        var relaidAfter = keyed(pairs[1]);
        var keys = Array.from(new Set(Array.from(before.keys()).concat(Array.from(after.keys()))));
        // The widths whose accesses changed most first; then by width.
        keys.sort(function (a, b) {
          var ca = widthChange(before.get(a), after.get(a));
          var cb = widthChange(before.get(b), after.get(b));
          if (ca !== cb) return ca > cb ? -1 : 1;
          return parseInt(a, 10) - parseInt(b, 10) || (a < b ? -1 : a > b ? 1 : 0);
        });
        var views = [];
        keys.forEach(function (key) {
          var relaid = relaidBefore.has(key) && relaidAfter.has(key) ? { before: relaidBefore.get(key), after: relaidAfter.get(key) } : null;
          maps.appendChild(mapRow(key, before.get(key) || null, after.get(key) || null, relaid, views));
        });
        if (!keys.length) maps.appendChild(el('p', 'no-maps', 'This block has no hit maps in either file.'));
        Z.fitTogether(views, function (view) {
          return view.zoomKey || null;
        });
        maps.dataset.state = 'ready';
      });
  }

  // --- the list -------------------------------------------------------------

  function idsText(block) {
    if (block.status === 'matched') return block.before_id === block.after_id ? 'id ' + block.before_id : 'ids ' + block.before_id + ' → ' + block.after_id;
    return 'id ' + (block.status === 'before-only' ? block.before_id : block.after_id);
  }

  // The blocks as diff prints them: the matched ones by the largest change
  // in accesses, then those only in the before file, then those only in
  // the after file, each in diff's order.
  function printedOrder(blocks) {
    var groups = { matched: [], 'before-only': [], 'after-only': [] };
    blocks.forEach(function (block) {
      (groups[block.status] || groups.matched).push(block);
    });
    return groups.matched.concat(groups['before-only'], groups['after-only']);
  }

  // Names shown by more than one block: those rows add their ids.
  function sharedNames(blocks) {
    var seen = new Map();
    blocks.forEach(function (block) {
      var name = shownName(block);
      seen.set(name, (seen.get(name) || 0) + 1);
    });
    return seen;
  }

  // The change column: the change in accesses of a matched block ("no
  // change" when there is none); a block of one file has none to show.
  function changeText(block) {
    if (block.status !== 'matched') return block.status === 'before-only' ? 'gone' : 'new';
    var accesses = block.measures.accesses || {};
    if (accesses.change === null || accesses.change === undefined) return '–';
    return BigInt(accesses.change) === 0n ? 'no change' : signed(accesses.change);
  }

  // The accesses column: the block's accesses in the after file, or in its
  // only file.
  function totalText(block) {
    var accesses = block.measures.accesses || {};
    return group(block.status === 'before-only' ? accesses.before : accesses.after);
  }

  function renderList(data, filter, select, selected) {
    var list = byId('cmp-list');
    var needle = filter.trim().toLowerCase();
    var shown = 0;
    var matching = 0;
    var rows = [];
    var shared = data.sharedNames;
    data.printed.forEach(function (block) {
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
      var name = shownName(block);
      var label = Z.names.label(name, 'cmp-row-name');
      if (shared.get(name) > 1) label.appendChild(el('span', 'name-id', ' (' + idsText(block) + ')'));
      row.appendChild(label);
      var change = el('span', 'cmp-row-change', changeText(block));
      if (block.status !== 'matched') change.classList.add('cmp-row-one-file');
      row.appendChild(change);
      row.appendChild(el('span', 'cmp-row-total', totalText(block)));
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

  function showFatal(text, heading) {
    byId('layout').hidden = true;
    byId('colour-controls').hidden = true;
    var box = byId('fatal');
    box.hidden = false;
    box.replaceChildren(el('h2', null, heading || 'No comparison to show'), el('p', null, text));
    return box;
  }

  function start() {
    var text = window.zemlo_comparison_json;
    if (typeof text !== 'string') {
      // The page comes with every report folder; in the report of one
      // result file it has nothing to compare.
      var box = showFatal(
        'This folder holds a single report, of one result file, not a comparison of two runs. Comparison pages are what zemloclient diff <before> <after> <output folder> writes.',
        'This folder holds a single report'
      );
      var link = el('a', null, 'Open the report (index.html)');
      link.href = 'index.html';
      box.appendChild(el('p')).appendChild(link);
      document.body.dataset.ready = '1';
      return;
    }
    var data;
    try {
      data = JSON.parse(text);
    } catch (error) {
      showFatal('js/comparison.js could not be read: ' + error.message);
      return;
    }
    data.printed = printedOrder(data.blocks);
    data.sharedNames = sharedNames(data.blocks);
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
    Z.bindColourControls(byId('palette'), byId('log-scale'), null);
    var wanted = /^#rank=([0-9]+)$/.exec(location.hash);
    var first =
      (wanted &&
        data.blocks.find(function (block) {
          return block.rank === wanted[1];
        })) ||
      data.printed[0];
    if (first) select(first);
    else renderList(data, '', select, null);
    document.body.dataset.ready = '1';
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(window.ZemloViewer);
